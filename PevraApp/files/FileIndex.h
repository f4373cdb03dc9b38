#pragma once
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace pevra {

/// The search index of a project folder: every file below it, found by a walk that never
/// follows links and never enters skipped folders, packages, projects, workspaces or asset
/// catalogs. Any thread.
namespace FileIndex {

/// Walks `root` depth first; stops once more than `cap - 1` files are found, so the list then
/// holds the first `cap` files met.
std::vector<QString> walk(const QString& root, std::size_t cap = 20001);

/// The search hits of `query` in `index`: every path containing all space-separated terms (case
/// folded), names starting with the first term first, then shorter paths, at most `limit`.
std::vector<QString> results(const QString& query, const std::vector<QString>& index, std::size_t limit = 60);

}  // namespace FileIndex
}  // namespace pevra
