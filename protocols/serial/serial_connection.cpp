#include "serial_connection.h"

#include <QDebug>
#include <QJsonDocument>
#include <QTimer>

namespace {

const QString kPortKey = QStringLiteral("Port");
const QString kBaudRateKey = QStringLiteral("BaudRate");
const QString kDataBitsKey = QStringLiteral("DataBits");
const QString kParityKey = QStringLiteral("Parity");
const QString kStopBitsKey = QStringLiteral("StopBits");
constexpr char kLineEnd = '\r';

}  // namespace

// Referenced from the library's link options, so that static linking keeps
// this registration.
extern "C" const bool korvane_serial_registered =
    ProtocolIf::RegisterDriver<SerialConnection>(ProtocolType::Serial, QStringLiteral("Serial"));

SerialConnection::SerialConnection(const ProtocolData& data, QObject* parent)
    : JsonLineProtocol(data, parent, kLineEnd), serialPort(std::make_unique<QSerialPort>(this))
{
    protocolData.type = ProtocolType::Serial;
    NormalizeData(protocolData);
    connect(serialPort.get(), &QSerialPort::readyRead, this, &SerialConnection::HandleReadyRead);
    connect(serialPort.get(), &QSerialPort::errorOccurred, this, &SerialConnection::HandleError);
}

void SerialConnection::NormalizeData(ProtocolData& data)
{
    ConnectionProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/serial.png");
}

SerialConnection::~SerialConnection()
{
    Close();
}

bool SerialConnection::Open()
{
    Close();
    const auto setting = [this](const QString& key) { return protocolData.customData.value(key).toInt(); };
    serialPort->setPortName(protocolData.customData.value(kPortKey).toString());
    serialPort->setBaudRate(setting(kBaudRateKey), QSerialPort::AllDirections);
    serialPort->setDataBits(static_cast<QSerialPort::DataBits>(setting(kDataBitsKey)));
    serialPort->setParity(static_cast<QSerialPort::Parity>(setting(kParityKey)));
    serialPort->setStopBits(static_cast<QSerialPort::StopBits>(setting(kStopBitsKey)));
    serialPort->setFlowControl(QSerialPort::NoFlowControl);
    if (serialPort->open(QIODevice::ReadWrite))
        return true;
    ReportError(QStringLiteral("Failed to open serial port"), serialPort->errorString(),
                QString::number(serialPort->error()));
    return false;
}

void SerialConnection::Close()
{
    if (serialPort->isOpen())
        serialPort->close();
}

bool SerialConnection::IsOpen() const
{
    return serialPort->isOpen();
}

void SerialConnection::HandleConnectEvent()
{
    if (Open())
        MarkConnected();
    else
        HandleDisconnectEvent();  // reports the state and retries with back-off
}

void SerialConnection::ReleaseConnection()
{
    Close();
}

void SerialConnection::WriteToTag(QString tag, QString value)
{
    if (!IsOpen())
        return;
    if (const auto bytes = EncodeTagWrite(tag, value))
        serialPort->write(*bytes);
}

void SerialConnection::HandleReadyRead()
{
    ReceiveBytes(serialPort->readAll());
}

void SerialConnection::HandleLine(QByteArray line)
{
    line = line.trimmed();
    if (line.isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        ApplyJsonObject(document.object());
        return;
    }
    qWarning().noquote() << "Invalid JSON received:" << error.errorString();
    ReportError(QStringLiteral("Invalid JSON received"), error.errorString(), QString::number(error.error));
}

void SerialConnection::HandleError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    ReportError(QStringLiteral("Serial port error"), serialPort->errorString(), QString::number(error));
    // An error on an open port (device unplugged, read or write failure)
    // ends the connection; it is closed after the port's signal returns and
    // reopened by the reconnect schedule.
    if (protocolData.IsConnected())
        QTimer::singleShot(0, this, [this]() {
            if (protocolData.IsConnected())
                HandleDisconnectEvent();
        });
}
