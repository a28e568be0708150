/*
 * Tells files directly in Temp/ from others: "Temp/a" passes, "Temp/" and "Temp/a/b" do not.
 */
#include "patch/download_folder.h"

#include <string_view>

bool IsInDownloadFolder(const std::string& path) {
  const std::string_view folder = DOWNLOAD_FOLDER;
  return path.size() > folder.size() && path.starts_with(folder) &&
         path.find('/', folder.size()) == std::string::npos;
}
