#pragma once
#include <string>

/// Home-relative folders in the platform's layout, and the canonical form of a path.
/// On Linux the macOS layout is kept under $HOME so the engine code is the same.
namespace pevra::Paths {

/// The current user's home folder ($HOME, else the password database).
std::string home();
/// "~/Library/Application Support/Pevra": the root of Pevra's own files.
std::string applicationSupport();
/// "~/Library/Logs/DiagnosticReports": crash reports.
std::string diagnosticReports();
/// "~/Library/Developer/Xcode/DerivedData": Xcode's own build folders (read only).
std::string xcodeDerivedData();
/// "~/Library/Developer/CoreSimulator/Devices": the simulator's device set.
std::string simulatorDevices();
/// "~/Library/Preferences": where user defaults live.
std::string preferences();
/// "$TMPDIR/pevra-<uid>" (TMPDIR else /tmp): a folder only this user can enter, for sockets and
/// scratch files other users must not reach. Created 0700 when missing; throws PlatformError when
/// the name is taken by a link, by something not a folder, or by a folder of another user.
std::string privateTemp();
/// A file of its own in `privateTemp()`: "<stem><extension>" when that name is free, else
/// "<stem>-2<extension>", "-3" and so on. The name is taken by creating the file, empty and
/// private, so two callers at once never get the same one. Throws PlatformError as privateTemp does.
std::string claimTempFile(const std::string& stem, const std::string& extension);
/// The same in `folder`, which is created when missing.
std::string claimFile(const std::string& folder, const std::string& stem, const std::string& extension);

/// One form for every way of naming the same file, also for files that do not exist yet: the
/// path is made absolute and standardised, the deepest existing ancestor has its symbolic links
/// resolved, and the missing tail stays as written.
std::string canonical(const std::string& path);
/// Removes "." and ".." components and repeated slashes, without touching the file system.
std::string standardized(const std::string& path);

}  // namespace pevra::Paths
