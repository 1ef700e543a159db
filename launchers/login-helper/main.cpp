// KestrelLoginHelper: run by the login agent with no arguments; opens its app in the
// background unless the app already runs.
#include "launchers/login-helper/login_helper.h"
#include "platform/tool_paths.h"

int main() {
  return tessel::login_helper::loginHelperMain(tessel::platform::buildToolPaths().open);
}
