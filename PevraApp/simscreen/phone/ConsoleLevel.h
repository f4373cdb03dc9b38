#pragma once
#include <QString>

namespace pevra {

/// The severity of one console line, in rule order.
enum class ConsoleLevel { fault, error, warning, runtime, muted, plain };

namespace ConsoleWording {
/// The severity of a line by plain substring tests on its lower-cased text. Stands in for the
/// task screen's shared wording until that lands; the rules are the same.
ConsoleLevel level(const QString& line);
QString name(ConsoleLevel level);
}  // namespace ConsoleWording

}  // namespace pevra
