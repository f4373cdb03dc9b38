#include "platform/PlatformWords.h"

namespace pevra::PlatformWords {

std::string shortcut(const std::string& portable) { return portable; }

std::string revealInFileManager() { return "Show in File Manager"; }

}  // namespace pevra::PlatformWords
