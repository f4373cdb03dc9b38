/*
 * Forwards two settings to AgentChat's static setters, keeping its header away from callers.
 */
#include "model/AgentStatics.h"

#include "agents/AgentChat.h"

namespace pevra::AgentStatics {

void setMCPCommand(const std::string& path) { AgentChat::setMCPCommand(path); }
void setControlPort(uint16_t port) { AgentChat::setControlPort(port); }

}  // namespace pevra::AgentStatics
