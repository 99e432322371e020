#pragma once

#include "protocol_data.h"

#include <QModbusDevice>

namespace Modbus {

// Applies BaudRate, the given port name, DataBits, StopBits (1 one, 2 two,
// 3 one and a half) and Parity (0 none, 2 even, 3 odd, 4 space, 5 mark), in
// that order, as the serial parameters of an RTU device. The numbers travel
// as the texts the settings hold; the device converts them.
void ApplySerialSettings(const ProtocolData& data, const QString& portName, QModbusDevice& device);

}  // namespace Modbus
