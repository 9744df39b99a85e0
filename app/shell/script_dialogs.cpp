#include "shell/script_dialogs.hpp"

#include "shell/app_info.hpp"

namespace skyloom::app {

namespace {

// One open dialog. It answers the page when the user responds, and also when it is destroyed
// unanswered (its window closed), so the page's script never waits forever.
struct OpenDialog {
  WebKitScriptDialog* script;
  GtkEntry* entry = nullptr;
};

// The label that shows the page's text, so that it can be selected and copied (a password).
GtkLabel* message_label(GtkMessageDialog* dialog) {
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  GtkLabel* label =
      children != nullptr && GTK_IS_LABEL(children->data) ? GTK_LABEL(children->data) : nullptr;
  g_list_free(children);
  return label;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->script, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the prompt answers null, as a cancelled one must.
      if (accepted)
        webkit_script_dialog_prompt_set_text(open->script, gtk_entry_get_text(open->entry));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget* /*dialog*/, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  webkit_script_dialog_close(open->script);
  webkit_script_dialog_unref(open->script);
  delete open;
}

GtkWidget* make_dialog(GtkWindow* parent, WebKitScriptDialog* script) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  // The text is shown as given: "%s" keeps it from being read as a format or as markup.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(script));
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Stay on Page", GTK_RESPONSE_CANCEL, "_Leave Page",
                           GTK_RESPONSE_OK, nullptr);
  } else if (!alert) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  }
  if (type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), app_name);
  gtk_window_set_role(GTK_WINDOW(dialog), "script-dialog");
  if (GtkLabel* label = message_label(GTK_MESSAGE_DIALOG(dialog)))
    gtk_label_set_selectable(label, TRUE);
  return dialog;
}

gboolean on_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* script, gpointer parent) {
  GtkWidget* dialog = make_dialog(GTK_WINDOW(parent), script);
  auto* open = new OpenDialog{webkit_script_dialog_ref(script)};
  if (webkit_script_dialog_get_dialog_type(script) == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                     entry, FALSE, FALSE, 0);
    open->entry = GTK_ENTRY(entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), open);
  gtk_widget_show_all(dialog);
  // A selectable text would otherwise take the focus with all of it selected.
  if (open->entry != nullptr) {
    gtk_widget_grab_focus(GTK_WIDGET(open->entry));
  } else if (GtkWidget* ok =
                 gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) {
    gtk_widget_grab_focus(ok);
  }
  return TRUE;
}

}  // namespace

void show_script_dialogs(WebKitWebView* view, GtkWindow* parent) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), parent);
}

}  // namespace skyloom::app
