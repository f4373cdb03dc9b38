#pragma once
#include <string>

namespace pevra {

/// Two words of a one-line app description, title-cased, stop words left out ("My App" when
/// nothing is left): "a simple todo list app for me" gives "Todo List".
std::string projectName(const std::string& description);

/// The organization identifier new projects get when none usable is stored.
inline constexpr const char* defaultOrganizationID = "com.example";
/// The stored identifier when it is reverse-DNS (dot-separated non-empty pieces of ASCII letters,
/// digits and "-", after trimming spaces and tabs), else the default: a bundle identifier
/// cannot start with a dot or hold spaces.
std::string organizationID(const std::string& stored);

/// The prompt of a new project's first task.
std::string welcomePrompt(const std::string& description);

}  // namespace pevra
