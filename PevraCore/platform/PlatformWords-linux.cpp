/*
 * Builds the Linux menu words as fixed English strings, with the folder's name put in as given.
 */
#include "platform/PlatformWords.h"

namespace pevra::PlatformWords {

std::string shortcut(const std::string& portable) { return portable; }

std::string revealInFileManager() { return "Show in File Manager"; }

std::string revealFolder(const std::string& what) { return "Show " + what + " in File Manager"; }

}  // namespace pevra::PlatformWords
