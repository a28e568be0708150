#include "patch/download_folder.h"

#include <string_view>

#include "platform/text/ascii_case.h"

bool IsInDownloadFolder(const std::string& path) {
  const std::string_view folder = DOWNLOAD_FOLDER;
  // In any case: on a Windows folder "temp/" is the same folder.
  return path.size() > folder.size() &&
         EqualIgnoringAsciiCase(std::string_view(path).substr(0, folder.size()), folder) &&
         path.find('/', folder.size()) == std::string::npos;
}
