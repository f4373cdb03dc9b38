#pragma once

namespace pevra::PhoneTypes {
/// Makes the phone column's models and views known to QML as "Pevra.Phone".
void install();
}  // namespace pevra::PhoneTypes
