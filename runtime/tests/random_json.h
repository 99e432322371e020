// Random JSON for tests of writers that must match Qt's own: values of every
// kind nested a few levels, strings drawn from the characters that need care,
// and random edits of a value in place.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <random>

class RandomJson {
public:
    explicit RandomJson(unsigned seed)
        : random(seed)
    {
    }

    QJsonValue Value(int levels)
    {
        switch (Pick(levels > 0 ? 8 : 6)) {
        case 0: return QJsonValue::Null;
        case 1: return Pick(2) == 0;
        case 2: return Integer();
        case 3: return Real();
        case 4:
        case 5: return Text();
        case 6: {
            QJsonArray array;
            for (int i = Pick(5); i > 0; --i)
                array.append(Value(levels - 1));
            return array;
        }
        default: {
            QJsonObject object;
            for (int i = Pick(5); i > 0; --i)
                object.insert(Text(), Value(levels - 1));
            return object;
        }
        }
    }

    // One change somewhere in value: an element or member added, dropped,
    // replaced or moved, or a change further in.
    void Edit(QJsonValue& value)
    {
        if (value.isArray()) {
            QJsonArray array = value.toArray();
            const qsizetype at = array.isEmpty() ? 0 : Pick(array.size());
            switch (array.isEmpty() ? 0 : Pick(5)) {
            case 0: array.insert(Pick(array.size() + 1), Value(2)); break;
            case 1: array.removeAt(at); break;
            case 2: array[at] = Value(2); break;
            case 3: {
                const qsizetype other = Pick(array.size());
                const QJsonValue moved = array.at(at);
                array[at] = array.at(other);
                array[other] = moved;
                break;
            }
            default: {
                QJsonValue element = array.at(at);
                Edit(element);
                array[at] = element;
            }
            }
            value = array;
        } else if (value.isObject()) {
            QJsonObject object = value.toObject();
            const QString key = object.isEmpty() ? QString() : object.keys().at(Pick(object.size()));
            switch (object.isEmpty() ? 0 : Pick(4)) {
            case 0: object.insert(Text(), Value(2)); break;
            case 1: object.remove(key); break;
            case 2: object.insert(key, Value(2)); break;
            default: {
                QJsonValue member = object.value(key);
                Edit(member);
                object.insert(key, member);
            }
            }
            value = object;
        } else {
            value = Value(2);
        }
    }

    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }

private:

    QJsonValue Integer()
    {
        static const qint64 edges[] = {0, -1, 1, 9007199254740992, -9007199254740993,
                                       std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()};
        if (Pick(3) == 0)
            return edges[Pick(std::size(edges))];
        return std::uniform_int_distribution<qint64>(-1000000, 1000000)(random);
    }

    QJsonValue Real()
    {
        const double mantissa = std::uniform_real_distribution<double>(-10, 10)(random);
        return mantissa * std::pow(10.0, std::uniform_int_distribution<int>(-30, 30)(random));
    }

    QString Text()
    {
        static const char16_t units[] = {'a', 'Z', ' ', '"', '\\', '/', '\n', '\t', 0x1, 0x1f, 0x7f, 0x80,
                                         0xe9, 0x7ff, 0x800, 0x4e2d, 0xffff, 0xd83d, 0xde00, 0xdbff, 0xdc00};
        QString text;
        for (int i = Pick(8); i > 0; --i)
            text.append(QChar(units[Pick(std::size(units))]));
        return text;
    }

    std::mt19937 random;
};

