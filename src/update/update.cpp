#include "update/update.h"

namespace tarnwick::update {

std::string update_check() { return R"({"available":false,"current":"0.1.1"})"; }
bool open_update_page(const std::string&) { return false; }

}  // namespace tarnwick::update
