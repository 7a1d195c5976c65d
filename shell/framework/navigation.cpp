#include "shell/framework/navigation.h"

#include "shell/framework/bridge.h"
#include "shell/framework/plugins.h"

namespace zelvo::framework {

NavigationVerdict decide_navigation(const std::string& uri, bool user_initiated) {
  if (is_app_page(uri)) return NavigationVerdict::Allow;
  // Inert documents that frames start with.
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::Allow;
  // A script must not be able to send the user to a site on its own.
  if (user_initiated && is_openable_uri(uri)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

}  // namespace zelvo::framework
