#pragma once
#include <string>

/// Facts about the machine the simulator runs on.
namespace pevra::Host {

/// The architecture simulator builds are made for, as build logs name it: "arm64" on the Macs the
/// engine supports; on Linux the machine's own ("arm64" for aarch64, else as uname names it).
std::string simulatorArch();

}  // namespace pevra::Host
