#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell/bridge.h"

// What the desktop gives the page: its file choosers, files dropped on the window, and the
// window's title.
namespace tarnwick::shell {

// The event that brings a dropped file to the page: {"path": text}, a dropped folder:
// {"folder": text}, or {"error": text} when the drop cannot be opened.
inline constexpr const char* FILE_DROPPED_EVENT = "file-dropped";
// The event that tells the page a file is being dragged over the window: true, then false.
inline constexpr const char* FILE_DRAG_EVENT = "file-drag";

// Answers the page's requests for the desktop's file choosers, shown modal over `window`,
// and hands every other request to `core`:
//   choose_source_file                     the chosen file's path, or null when cancelled
//   choose_crate_folder {fileName, near}   the path to save the crate as, or null; the name
//                                          offered is the crate name for `fileName`, in the
//                                          folder of the file at `near` when there is one
//   choose_project_folder                  the chosen project folder, or null
//   choose_project_output {folder, name}   the output folder chosen for the project at
//                                          `folder`, or null; "<name>-rust" beside it is offered
// Where the portal is available the desktop's own chooser is used. The page reads only files
// the user chose or dropped (`open_source_file`), and writes and shows only folders the user
// chose to save a crate as (`save_crate`, `show_folder`); it translates only project folders the
// user chose, dropped or opened before (`open_project`, `run_project`), into output folders the
// user chose (`set_project_output`, `run_project`, `project_unit`, `open_project_report`);
// other paths are refused.
CommandHandler with_file_choosers(GtkWindow* window, CommandHandler core);

// Files dropped on `view` go to the page as FILE_DROPPED_EVENT, and never to the web view
// (which would load them). Everything else dropped, such as text, is left to the web view.
void accept_file_drops(WebKitWebView* view);

// The window's title follows the page's title ("main.c — Tarnwick"); without one it is the
// product name.
void follow_page_title(GtkWindow* window, WebKitWebView* view);

}  // namespace tarnwick::shell
