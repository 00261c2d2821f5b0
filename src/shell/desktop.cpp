/*
 * Surrounds the page with native choosers, file drops and a window title, and records which paths
 * the user handed over. with_file_choosers wraps the core's handler: it refuses listed commands
 * that name a path outside that record, answers the chooser commands itself and passes the rest
 * on. Paths enter the record from an accepted chooser, from a drop, or from the core's answers
 * about projects. The record and the chooser memory are process-wide and unlocked, so everything
 * here belongs on the main thread.
 */
#include "shell/desktop.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/identity.h"
#include "base/text.h"
#include "files/crate.h"

namespace tarnwick::shell {
namespace {

// Written without the dot, as gtk_file_filter_add_suffix expects. It ignores case, so
// "PAYROLL.CBL" matches "cbl".
constexpr const char* SOURCE_SUFFIXES[] = {"c",   "h",   "cc",  "cpp", "cxx", "hpp",
                                           "cob", "cbl", "cpy", "go",  "py"};

// The folders the choosers last went to, so the next one starts there.
struct ChooserMemory {
  // A folder that is not null is a reference held here; remember releases the old one when it puts
  // in another.
  GFile* open_folder = nullptr;
  GFile* save_folder = nullptr;
  // Set by show_chooser and cleared by on_chooser_response; with_file_choosers reads it before it
  // opens another.
  bool showing = false;  // one chooser at a time
};

ChooserMemory& memory() {
  static ChooserMemory m;
  return m;
}

// What the user handed the page: the files chosen or dropped, which it may read; the folders
// chosen to save a crate as or to hold a project's crate, which it may write and show; and the
// project folders chosen, dropped or opened before, which it may translate. Paths as the page
// got them.
struct Grants {
  std::set<std::string> files;
  std::set<std::string> folders;
  std::set<std::string> projects;
};

// Nothing here removes a grant or writes one out, so a grant lasts until the process ends and the
// next start begins with none.
Grants& grants() {
  static Grants g;
  return g;
}

// A request whose `key` names a path the user did not hand over. (A missing or mistyped
// argument is left to the dispatcher, which says so.)
bool names_other_path(const nlohmann::json& args, const char* key,
                      const std::set<std::string>& granted) {
  if (!args.is_object()) return false;
  const auto it = args.find(key);
  // Compared as exact text, so the page has to send a path back just as it got it: with "/src/a.c"
  // granted, "/src/./a.c" counts as another path. A granted folder does not cover the paths below
  // it.
  return it != args.end() && it->is_string() && !granted.contains(it->get<std::string>());
}

// Keeps the parent, also when a folder was chosen: after /work/ledger the next chooser starts in
// /work. The reference from g_file_get_parent moves into the slot, and a file without a parent
// leaves the slot as it was.
void remember(GFile*& slot, GFile* file) {
  GFile* parent = g_file_get_parent(file);
  if (!parent) return;
  if (slot) g_object_unref(slot);
  slot = parent;
}

// A missing or mistyped argument reads as "", so a chooser can still open when the page leaves out
// a name or a starting place.
std::string text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return "";
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : "";
}

// File names may hold bytes that are not UTF-8, which JSON text can't carry, hence the lossy
// conversion.
std::string display_name(GFile* file) {
  char* name = g_file_get_basename(file);
  std::string text = to_utf8_lossy(name ? name : "the file");
  g_free(name);
  return text;
}

// One chooser on screen, with the page's call waiting for it. What it chooses is granted in
// `granted`.
struct Chooser {
  // The reference that gtk_file_chooser_native_new returned; on_chooser_response releases it after
  // the reply.
  GtkFileChooserNative* dialog;
  GtkFileChooserAction action;
  Reply reply;
  // Points into the static behind grants(), so it stays valid however long the dialog is open.
  std::set<std::string>* granted;
};

// Takes the Chooser back from the signal and deletes it on return, so it must run once per dialog.
// A response other than accept leaves the outcome a success with null, which is how the page
// learns of a cancel.
void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
  Outcome outcome{true, nullptr};
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      // Null for a file without a local path, such as some network locations. That becomes an
      // error, and nothing is granted or remembered.
      if (char* path = g_file_get_path(file)) {
        // The same converted text goes to the page and into the grants, because names_other_path
        // later compares the two.
        const std::string text = to_utf8_lossy(path);
        g_free(path);
        outcome.value = text;
        chooser->granted->insert(text);
        remember(chooser->action == GTK_FILE_CHOOSER_ACTION_SAVE ? memory().save_folder
                                                                 : memory().open_folder,
                 file);
      } else {
        outcome = {false, chooser->action != GTK_FILE_CHOOSER_ACTION_SAVE
                              ? "Couldn't open " + display_name(file) +
                                    ": only files on this computer can be opened"
                              : "Couldn't save the crate to " + display_name(file) +
                                    ": only folders on this computer can be used"};
      }
      g_object_unref(file);
    }
  }
  // Cleared before the reply runs, so a chooser requested from within the reply is not answered as
  // cancelled.
  memory().showing = false;
  chooser->reply(outcome);
  g_object_unref(chooser->dialog);
}

// Takes over the caller's reference to the dialog and returns at once; the reply comes later, from
// on_chooser_response. `granted` decides what the choice allows: reading a file, writing to a
// folder or translating a project.
void show_chooser(GtkFileChooserNative* dialog, GtkFileChooserAction action, Reply reply,
                  std::set<std::string>& granted) {
  memory().showing = true;
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* chooser = new Chooser{dialog, action, std::move(reply), &granted};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void choose_source_file(GtkWindow* window, Reply reply) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Open Legacy Source", window, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GtkFileFilter* sources = gtk_file_filter_new();
  gtk_file_filter_set_name(sources, "Legacy source (C, C++, COBOL, Go, Python)");
  for (const char* suffix : SOURCE_SUFFIXES) gtk_file_filter_add_suffix(sources, suffix);
  gtk_file_chooser_add_filter(chooser, sources);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);
  // Preselects the source filter; "All files" stays available for sources with other endings. The
  // chooser holds its own references to both filters, so the ones made here are released.
  gtk_file_chooser_set_filter(chooser, sources);
  g_object_unref(sources);
  g_object_unref(all);
  if (memory().open_folder)
    gtk_file_chooser_set_current_folder(chooser, memory().open_folder, nullptr);
  show_chooser(dialog, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(reply), grants().files);
}

void choose_crate_folder(GtkWindow* window, const std::string& file_name, const std::string& near,
                         Reply reply) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save as a Rust Crate", window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Beside the legacy file, else where the last crate went.
  GFile* folder = nullptr;
  // For a legacy file /src/pay.c the chooser starts in /src. If that folder is gone or is not a
  // directory, the reference is cleared and the remembered save folder gets its turn.
  if (!near.empty()) {
    GFile* source = g_file_new_for_path(near.c_str());
    folder = g_file_get_parent(source);
    g_object_unref(source);
    if (folder &&
        g_file_query_file_type(folder, G_FILE_QUERY_INFO_NONE, nullptr) != G_FILE_TYPE_DIRECTORY)
      g_clear_object(&folder);
  }
  // Takes an extra reference, so that the single release below is right for either origin of the
  // folder and the remembered one survives it.
  if (!folder && memory().save_folder) folder = G_FILE(g_object_ref(memory().save_folder));
  if (folder) {
    gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
    g_object_unref(folder);
  }
  const std::string name = file_name.empty() ? std::string(files::FALLBACK_CRATE_NAME)
                                             : files::crate_name_for_file(file_name);
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  show_chooser(dialog, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(reply), grants().folders);
}

void choose_project_folder(GtkWindow* window, Reply reply) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Open Project Folder", window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
  // Shared with the source file chooser, so opening a file also moves where this one starts, and
  // the other way round.
  if (memory().open_folder)
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), memory().open_folder, nullptr);
  show_chooser(dialog, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(reply),
               grants().projects);
}

// Where a project's crate goes: a new folder named after the project, beside it, is offered.
void choose_project_output(GtkWindow* window, const std::string& project,
                           const std::string& name, Reply reply) {
  // The save action lets the user name a folder that does not exist yet, which selecting a folder
  // would not offer in the same way.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Choose the Output Folder", window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Choose", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GFile* source = g_file_new_for_path(project.c_str());
  if (GFile* beside = g_file_get_parent(source)) {
    gtk_file_chooser_set_current_folder(chooser, beside, nullptr);
    g_object_unref(beside);
  }
  g_object_unref(source);
  // For the project /work/ledger with the name "ledger", the dialog starts in /work and offers
  // "ledger-rust"; without a name it offers "project-rust".
  const std::string offered = (name.empty() ? std::string("project") : name) + "-rust";
  gtk_file_chooser_set_current_name(chooser, offered.c_str());
  show_chooser(dialog, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(reply), grants().folders);
}

// The folders an answer of the core names, which it remembered from the user's own choices:
// {"source", "out"} or a list of them.
void grant_remembered(const nlohmann::json& value) {
  // Each entry goes through the same checks as a single answer; entries that are neither lists nor
  // objects are passed over.
  if (value.is_array()) {
    for (const nlohmann::json& entry : value) grant_remembered(entry);
    return;
  }
  if (!value.is_object()) return;
  if (auto it = value.find("source"); it != value.end() && it->is_string())
    grants().projects.insert(it->get<std::string>());
  if (auto it = value.find("out"); it != value.end() && it->is_string() && !it->empty())
    grants().folders.insert(it->get<std::string>());
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double, double, gpointer data) {
  const AppHandle& app = *static_cast<AppHandle*>(data);
  // The drop ends the drag, so the page hears that before it gets the result.
  app.emit(FILE_DRAG_EVENT, "false");
  auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
  // Only the list's nodes belong to this function; the files stay with the dropped value. That is
  // why g_slist_free is enough below and no file is released.
  GSList* dropped = list ? gdk_file_list_get_files(list) : nullptr;
  nlohmann::json payload;
  // An absent or empty list has length 0 and gets the same error as several files.
  if (g_slist_length(dropped) != 1) {
    payload = {{"error", "Drop one file at a time."}};
  } else {
    GFile* file = G_FILE(dropped->data);
    if (char* path = g_file_get_path(file)) {
      const std::string text = to_utf8_lossy(path);
      g_free(path);
      // A folder is a project to translate whole.
      if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) ==
          G_FILE_TYPE_DIRECTORY) {
        // Granted before the event goes out, so the page's request to open the folder already
        // finds it.
        grants().projects.insert(text);
        payload = {{"folder", text}};
      } else {
        grants().files.insert(text);
        payload = {{"path", text}};
      }
    } else {
      payload = {{"error", "Couldn't open " + display_name(file) +
                               ": only files on this computer can be opened"}};
    }
  }
  g_slist_free(dropped);
  app.emit(FILE_DROPPED_EVENT, payload.dump());
  return TRUE;
}

// Returning the copy action accepts the drag; it matches the one action the target was created
// with.
GdkDragAction on_drag_enter(GtkDropTarget*, double, double, gpointer data) {
  static_cast<AppHandle*>(data)->emit(FILE_DRAG_EVENT, "true");
  return GDK_ACTION_COPY;
}

void on_drag_leave(GtkDropTarget*, gpointer data) {
  static_cast<AppHandle*>(data)->emit(FILE_DRAG_EVENT, "false");
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  // A null or empty title, as before a page has loaded, falls back to the product name instead of
  // leaving the title bar blank.
  gtk_window_set_title(GTK_WINDOW(window), title && *title ? title : PRODUCT_NAME);
}

}  // namespace

// The refusals come first, so neither the core nor a chooser sees a refused request. The window is
// captured as a plain pointer and has to outlive the returned handler.
CommandHandler with_file_choosers(GtkWindow* window, CommandHandler core) {
  return [window, core = std::move(core)](const std::string& name, const nlohmann::json& args,
                                          Reply reply) {
    // The page reads and writes only where the user pointed it.
    if (name == "open_source_file" && names_other_path(args, "path", grants().files))
      return reply({false, "Refused: open a file with Open, or drop it on the window."});
    if ((name == "save_crate" || name == "show_folder") &&
        names_other_path(args, "folder", grants().folders))
      return reply({false, "Refused: choose where to save the crate with Save."});
    // Projects: translated only from folders the user opened, into folders the user chose.
    const bool other_project = names_other_path(args, name == "run_project" ? "source" : "folder",
                                                grants().projects);
    // Both results are worked out for every command but used only by the project commands below.
    // run_project names its project "source", the others "folder"; an argument that is absent
    // counts as no other path.
    const bool other_out = names_other_path(args, "out", grants().folders);
    if ((name == "open_project" || name == "project_units" || name == "preview_project") && other_project)
      return reply({false, "Refused: open a folder with Open Folder, or drop it on the window."});
    if ((name == "set_project_output" || name == "run_project") && (other_project || other_out))
      return reply({false, "Refused: choose the project and its output folder in the window."});
    if ((name == "project_unit" || name == "open_project_report") && other_out)
      return reply({false, "Refused: choose the output folder in the window."});
    if (name == "recent_projects" || name == "open_project") {
      // The folders are granted before the reply passes the answer on, so the page can name them
      // in its very next request. A failed answer grants nothing.
      return core(name, args, [reply = std::move(reply)](const Outcome& outcome) {
        if (outcome.ok) grant_remembered(outcome.value);
        reply(outcome);
      });
    }
    const bool ours = name == "choose_source_file" || name == "choose_crate_folder" ||
                      name == "choose_project_folder" || name == "choose_project_output";
    if (!ours) return core(name, args, std::move(reply));
    // A second request while a chooser is up (a key repeat) is answered as cancelled.
    if (memory().showing) return reply({true, nullptr});
    if (name == "choose_source_file") return choose_source_file(window, std::move(reply));
    if (name == "choose_project_folder") return choose_project_folder(window, std::move(reply));
    // The page's folder and name only shape what the dialog offers; what gets granted is the path
    // the user accepts.
    if (name == "choose_project_output")
      return choose_project_output(window, text_arg(args, "folder"), text_arg(args, "name"),
                                   std::move(reply));
    choose_crate_folder(window, text_arg(args, "fileName"), text_arg(args, "near"),
                        std::move(reply));
  };
}

void accept_file_drops(WebKitWebView* view) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  // Ahead of the web view's own drop handling, which would load a dropped file as a page.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  // The target owns the handle as object data, so it lives as long as the three signal handlers
  // that use it. The handle refers to the view only weakly, so view, target and handle form no
  // cycle that would keep the view alive.
  auto* app = new AppHandle(app_handle_for(view));
  g_object_set_data_full(G_OBJECT(target), "tarnwick-app", app,
                         [](gpointer p) { delete static_cast<AppHandle*>(p); });
  g_signal_connect(target, "drop", G_CALLBACK(on_drop), app);
  g_signal_connect(target, "enter", G_CALLBACK(on_drag_enter), app);
  g_signal_connect(target, "leave", G_CALLBACK(on_drag_leave), app);
  // The view takes over the target here, so there is no release afterwards.
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(target));
}

void follow_page_title(GtkWindow* window, WebKitWebView* view) {
  // The window is passed without a reference, so it has to outlive this connection.
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), window);
}

}  // namespace tarnwick::shell
