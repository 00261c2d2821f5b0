/*
 * Finds, saves and reports on one API key that can sit in three places: the environment, the
 * keyring and a key file. Lookup tries them in that order, and usable_key decides in each whether
 * the text counts as a key. Saving asks the keyring first: its answer sends the key either to the
 * file or through a store and read-back. key_place asks the same sources without reading the
 * keyring's secret and words the result for display.
 */
#include "keystore/keystore.h"

#include <cstdlib>
#include <system_error>

#include "base/identity.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tarnwick::keystore {
namespace {

namespace fs = std::filesystem;
using platform::KeyringAnswer;
using platform::KeyringReply;

constexpr const char* IN_KEYRING = "in your keyring";
constexpr const char* IN_FILE = "in a file only you can read: ";

// The trimmed text when it is valid UTF-8 and not blank.
std::optional<std::string> usable_key(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  const std::string_view key = trim(raw);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::optional<std::string> environment_key() {
  // getenv gives null for an unset variable, which must not become a string_view. A variable set
  // to blanks counts as no key, so lookup moves on.
  if (const char* env = std::getenv("ANTHROPIC_API_KEY")) return usable_key(env);
  return std::nullopt;
}

std::optional<std::string> file_key(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  const auto content = platform::read_file(*path);
  if (!content) return std::nullopt;
  return usable_key(*content);
}

// What kept a keyring call from its work, after "your ".
std::string keyring_trouble(const KeyringReply& reply) {
  switch (reply.answer) {
    case KeyringAnswer::locked:
      return "keyring stayed locked";
    case KeyringAnswer::silent:
      return "keyring did not answer";
    case KeyringAnswer::failed:
      return "keyring failed (" + reply.error + ")";
    // Callers sort out `answered` beforehand, so what lands here is `none`: a keyring that
    // answered the first find but was gone by the store or the read-back.
    case KeyringAnswer::none:
    case KeyringAnswer::answered:
      break;
  }
  return "keyring went away";
}

Status save_to_file(std::string_view key, const std::optional<fs::path>& path) {
  if (!path) return Failure{"Couldn't find a home directory."};
  // The folder has to exist first, because replace_file writes its temporary file beside the
  // target.
  if (Status s = platform::make_dirs(path->parent_path()); !s)
    return Failure{"Couldn't create config dir: " + s.error()};
  if (Status s = platform::replace_file(*path, key); !s)
    return Failure{"Couldn't save key: " + s.error()};
  return ok_status();
}

// Stores the key in the keyring, makes sure the keyring gives it back, and only then removes
// a key file left from before. Any trouble leaves the old key where it was.
Status save_to_keyring(const std::string& key, const std::optional<fs::path>& path,
                       const KeyringReply& before) {
  std::string kept;
  if (before.found)
    kept = " Your old key stays in your keyring.";
  else if (file_key(path))
    kept = " Your old key stays in its file.";
  const auto refused = [&](const std::string& why) {
    return Failure{"Couldn't save key: your " + why + "." + kept};
  };
  if (before.answer != KeyringAnswer::answered) return refused(keyring_trouble(before));
  const KeyringReply stored = platform::keyring_store(keyring_item(), key);
  if (stored.answer != KeyringAnswer::answered) return refused(keyring_trouble(stored));
  const KeyringReply back = platform::keyring_read(keyring_item());
  if (back.answer != KeyringAnswer::answered) return refused(keyring_trouble(back));
  // A reply without a secret also compares unequal to the key, so it is refused here too and the
  // key file is not touched.
  if (back.secret != key) return refused("keyring did not give the key back");

  std::error_code error;
  // symlink_status looks at the entry itself, so only a real file is removed; a link or a missing
  // file is passed over without an error.
  if (path && fs::is_regular_file(fs::symlink_status(*path, error))) {
    fs::remove(*path, error);
    if (error)
      return Failure{"Couldn't remove the old key file: " + error.message() +
                     ". Your key is saved in your keyring."};
  }
  return ok_status();
}

}  // namespace

// Store, read and find all use this one item, so a changed schema or provider would no longer
// match keys saved earlier.
platform::KeyringItem keyring_item() {
  return {APP_ID, "provider", "anthropic", std::string(PRODUCT_NAME) + ": Anthropic API key"};
}

std::optional<std::filesystem::path> key_file_path() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / KEY_FILE_NAME;
}

std::optional<std::string> lookup_key() {
  // Asked first, so a key in the environment spares the user an unlock prompt.
  if (auto key = environment_key()) return key;
  const KeyringReply kept = platform::keyring_read(keyring_item());
  // A blank or invalid secret in the keyring does not end the search; the key file still gets its
  // turn.
  if (kept.answer == KeyringAnswer::answered && kept.secret)
    if (auto key = usable_key(*kept.secret)) return key;
  return file_key(key_file_path());
}

Status save_key(std::string_view key) {
  const std::string_view trimmed = trim(key);
  if (trimmed.empty()) return Failure{"That key is empty."};
  const auto path = key_file_path();
  const KeyringReply before = platform::keyring_find(keyring_item());
  // Only a missing keyring leads to the file. A locked, silent or failing one goes on to
  // save_to_keyring, which refuses, so the key is not written to disk instead.
  if (before.answer == KeyringAnswer::none) return save_to_file(trimmed, path);
  return save_to_keyring(std::string(trimmed), path, before);
}

bool has_key() {
  if (environment_key()) return true;
  if (platform::keyring_find(keyring_item()).found) return true;
  return file_key(key_file_path()).has_value();
}

KeyPlace key_place() {
  const auto path = key_file_path();
  const KeyringReply keyring = platform::keyring_find(keyring_item());
  const std::string first = environment_key() ? "ANTHROPIC_API_KEY is set and comes first. " : "";
  std::string trouble;  // why the keyring could not be asked, as a sentence of its own
  // `none` is no trouble, since the file then takes the keyring's place. A locked keyring gives
  // "Your keyring stayed locked."
  if (keyring.answer != KeyringAnswer::none && keyring.answer != KeyringAnswer::answered)
    trouble = "Your " + keyring_trouble(keyring) + ".";

  if (keyring.found) return {"keyring", first + "Your key is kept " + IN_KEYRING + "."};
  // A key found here proves `path` is set, so it can be dereferenced below.
  if (file_key(path))
    return {"file", first + (trouble.empty() ? "" : trouble + " ") + "Your key is kept " + IN_FILE +
                        path->string()};
  if (keyring.answer == KeyringAnswer::answered)
    return {"keyring", first + "A key you save is kept " + IN_KEYRING + "."};
  // With a troubled keyring save_key would refuse, so no place is promised for a new key.
  if (!trouble.empty()) return {"none", first + trouble};
  if (!path) return {"none", first + "Couldn't find a home directory."};
  // Left over is the case of no keyring and a known path, the one in which save_key writes the
  // file.
  return {"file", first + "A key you save is kept " + IN_FILE + path->string()};
}

}  // namespace tarnwick::keystore
