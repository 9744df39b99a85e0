/*
 * Opens a native file chooser, modal over the parent, and answers the page's pending call once the
 * user responds. open builds the chooser, moves the reply into a heap Dialog and connects
 * on_response to it. on_response turns the choice into JSON, resolves the reply, then releases the
 * chooser and the Dialog, so the Dialog lives only from show to response.
 */
#include "shell/dialogs.hpp"

#include <nlohmann/json.hpp>

#include "skyloom/engine.hpp"

namespace skyloom::app {

namespace {

struct Dialog {
  GtkFileChooserNative* chooser;
  std::unique_ptr<PendingReply> reply;
};

// Filenames are converted with text_from_bytes before entering JSON. An open action answers the
// whole list; folder selection answers the first path, or null when the list is empty.
nlohmann::json chosen(GtkFileChooser* chooser, GtkFileChooserAction action) {
  nlohmann::json paths = nlohmann::json::array();
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = names; it != nullptr; it = it->next) {
    paths.push_back(text_from_bytes(static_cast<const char*>(it->data)));
  }
  g_slist_free_full(names, g_free);
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN)
    return paths;
  return paths.empty() ? nlohmann::json(nullptr) : paths.front();
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* dialog = static_cast<Dialog*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  if (response == GTK_RESPONSE_ACCEPT) {
    dialog->reply->resolve(chosen(chooser, gtk_file_chooser_get_action(chooser)));
  } else {
    // Cancel, closing the chooser or any other response answers null.
    dialog->reply->resolve(nullptr);
  }
  // Done only here, after the reply is resolved, because data points into the Dialog being freed.
  g_object_unref(dialog->chooser);
  delete dialog;
}

void open(GtkWindow* parent, std::unique_ptr<PendingReply> reply, const char* title,
          GtkFileChooserAction action, bool several) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title, parent, action, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), several);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* dialog = new Dialog{chooser, std::move(reply)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), dialog);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void open_files_dialog(GtkWindow* parent, std::unique_ptr<PendingReply> reply) {
  open(parent, std::move(reply), "Select Files", GTK_FILE_CHOOSER_ACTION_OPEN, true);
}

void open_folder_dialog(GtkWindow* parent, std::unique_ptr<PendingReply> reply) {
  open(parent, std::move(reply), "Select Folder", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false);
}

}  // namespace skyloom::app
