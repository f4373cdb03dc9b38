#pragma once
#include <QString>

namespace pevra {

/// The symbol of a file-tree entry by kind and lower-cased extension. A folder's answer (whether
/// it holds a "Package.swift") is probed once per path for the life of the process. GUI thread.
namespace FileIcon {
QString of(const QString& path, bool isDirectory);
}

}  // namespace pevra
