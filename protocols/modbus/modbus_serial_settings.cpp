#include "modbus_serial_settings.h"

namespace Modbus {

void ApplySerialSettings(const ProtocolData& data, const QString& portName, QModbusDevice& device)
{
    const auto text = [&data](const char* key) { return data.customData.value(QLatin1String(key)).toString(); };
    device.setConnectionParameter(QModbusDevice::SerialBaudRateParameter, text("BaudRate"));
    device.setConnectionParameter(QModbusDevice::SerialPortNameParameter, portName);
    device.setConnectionParameter(QModbusDevice::SerialDataBitsParameter, text("DataBits"));
    device.setConnectionParameter(QModbusDevice::SerialStopBitsParameter, text("StopBits"));
    device.setConnectionParameter(QModbusDevice::SerialParityParameter,
                                  data.customData.value(QStringLiteral("Parity")));
}

}  // namespace Modbus
