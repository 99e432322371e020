#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The report e-mail as the report cycle assembles it.
class EmailSender {
public:
    // One file of a message; the content id matters for inline parts only.
    struct Part {
        QString fileName;
        QString mimeType;
        QByteArray data;
        QString contentId;
    };

    struct Message {
        QString subject;
        QString plainText;
        QString html;  // empty: no HTML alternative
        QList<Part> inlineParts;
        QList<Part> attachments;
    };
};
