#include "dataset_number.h"

#include <QLocale>
#include <QString>

#include <charconv>

namespace {

// Long enough for any plain decimal a tag table holds; a longer text takes
// the general path.
constexpr qsizetype kPlainLimit = 64;

// Plain decimal text ("-12.5", "300"), the form nearly every stored value
// has. Both this reading and QString::toDouble round correctly, so they give
// the same double. Anything else (signs, exponents, spaces, words) is left
// to QString::toDouble.
std::optional<double> PlainDecimal(QStringView text)
{
    const qsizetype size = text.size();
    if (size == 0 || size > kPlainLimit)
        return std::nullopt;
    char ascii[kPlainLimit];
    qsizetype at = 0;
    if (text.at(0) == QLatin1Char('-'))
        ascii[at++] = '-';
    const qsizetype start = at;
    qsizetype dot = -1;
    for (; at < size; ++at) {
        const char16_t c = text.at(at).unicode();
        if (c == u'.' && dot < 0) {
            dot = at;
        } else if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        ascii[at] = static_cast<char>(c);
    }
    if (dot == start || dot == size - 1 || start == size)
        return std::nullopt;
    double number = 0;
    const std::from_chars_result read = std::from_chars(ascii, ascii + size, number);
    if (read.ec != std::errc() || read.ptr != ascii + size)
        return std::nullopt;
    return number;
}

}  // namespace

double DecimalTextToDouble(const QString& text, bool* ok)
{
    if (const std::optional<double> plain = PlainDecimal(text)) {
        *ok = true;
        return *plain;
    }
    return text.toDouble(ok);
}

std::optional<double> DatasetNumber(const QVariant& value)
{
    bool ok = false;
    const double own = value.metaType().id() == QMetaType::QString
                           ? DecimalTextToDouble(*static_cast<const QString*>(value.constData()), &ok)
                           : value.toDouble(&ok);
    if (ok)
        return own;
    const QString text = value.toString();
    const double c = QLocale::c().toDouble(text, &ok);
    if (ok)
        return c;
    const double system = QLocale::system().toDouble(text, &ok);
    if (ok)
        return system;
    return std::nullopt;
}
