#pragma once
#include <cstdint>
#include <string>

namespace pevra::AgentStatics {

/// What every agent started later is given: the tool it runs as its MCP server, the control port.
/// (A file of its own: the agent header's `emit` clashes with Qt's keyword.)
void setMCPCommand(const std::string& path);
void setControlPort(uint16_t port);

}  // namespace pevra::AgentStatics
