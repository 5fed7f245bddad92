// --html where the writers were not built (they need nlohmann-json).
#include "options.h"
#include "page.h"

namespace watchtool {

std::unique_ptr<Page> OpenPage(const std::string&, const PageStart&) {
  Fail("this tonalign-watch was built without --html (install nlohmann-json3-dev and build again)");
}

}  // namespace watchtool
