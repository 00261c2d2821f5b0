#include <gtest/gtest.h>
#include <gtk/gtk.h>

// Window tests need a display (the test command provides a virtual one).
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check()) {
    fprintf(stderr, "no display: run the window tests under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
