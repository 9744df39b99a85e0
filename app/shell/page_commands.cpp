/*
 * Builds the window's command handler. Each call captures the calling page for a GUI factory and
 * an "enableUi" step, then dispatches. The engine is held by reference, so it must outlive the
 * handler.
 */
#include "shell/page_commands.hpp"

#include <memory>

#include "commands/dispatcher.hpp"
#include "shell/gui.hpp"

namespace skyloom::app {

CommandHandler page_commands(Engine& engine) {
  return [&engine](std::string_view name, const nlohmann::json& args,
                   const std::shared_ptr<PageLink>& page) {
    const CommandContext context{
        engine,
        [page] { return std::make_shared<GUI>(page); },
        [page] { GUI(page).enable_ui(); },
    };
    return dispatch(name, args, context);
  };
}

}  // namespace skyloom::app
