// --html where the writers were not built (they need nlohmann-json).
#include "soak/page.h"
#include "soak/settings.h"

namespace tonalign::soak {

std::unique_ptr<Page> OpenPage(const std::string&, const PageStart&) {
  throw Error(
      "this tonalign-watch was built without --html (install nlohmann-json3-dev and build again)");
}

}  // namespace tonalign::soak
