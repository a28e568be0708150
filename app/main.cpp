// patch.exe: the update client a player starts in the game folder.
#include <unistd.h>
#include <wx/app.h>

#include <cstdio>

#include "app/patch_app.h"

int main(int argc, char** argv) {
  wxApp::SetInstance(new CPatchApp);
  wxEntry(argc, argv);
  // Threads of the run may still wait (a held worker, a loader on a slow server); the process
  // ends here without tearing down what they use. No game file is being written: the exit has
  // waited for that.
  std::fflush(nullptr);
  _exit(0);
}
