#include <cerrno>
#include <string>

#include "platform/files/file_ops.h"

// Portable: only this layer's own calls.
bool CreateFolders(const std::string& folder) {
  std::string path = !folder.empty() && folder[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start < folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    if (end > start) {
      if (!path.empty() && path.back() != '/') path += '/';
      path.append(folder, start, end - start);
#ifdef _WIN32
      // A drive ("C:") is there already.
      const bool drive = path.size() == 2 && path[1] == ':';
#else
      const bool drive = false;
#endif
      // Another program may create the same level between the test and the creation.
      if (!drive && !PathExists(path) && !CreateFolder(path) && errno != EEXIST) return false;
    }
    start = end + 1;
  }
  return true;
}
