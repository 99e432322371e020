#include "dashboard_feed.h"

#include <QMetaObject>

#include <mosquitto.h>

#include <cstdio>

DashboardFeed::DashboardFeed(QObject* parent) : QObject(parent)
{
    mosquitto_lib_init();
}

DashboardFeed::~DashboardFeed()
{
    if (client) {
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, true);
        mosquitto_destroy(client);
    }
    mosquitto_lib_cleanup();
}

void DashboardFeed::componentComplete()
{
    client = mosquitto_new(nullptr, true, this);
    if (!username.isEmpty())
        mosquitto_username_pw_set(client, username.toUtf8().constData(), password.toUtf8().constData());
    mosquitto_connect_callback_set(client, [](mosquitto* mosq, void* self, int rc) {
        if (rc != 0)
            return;
        for (const QString& topic : static_cast<DashboardFeed*>(self)->topics)
            mosquitto_subscribe(mosq, nullptr, topic.toUtf8().constData(), 0);
    });
    // On the client's network thread: the value is handed to the GUI thread.
    mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* message) {
        auto* feed = static_cast<DashboardFeed*>(self);
        const QString topic = QString::fromUtf8(message->topic);
        const QString payload =
            QString::fromUtf8(static_cast<const char*>(message->payload), message->payloadlen);
        QMetaObject::invokeMethod(feed, [feed, topic, payload] { feed->Received(topic, payload); },
                                  Qt::QueuedConnection);
    });
    mosquitto_connect_async(client, host.toUtf8().constData(), port, 30);
    mosquitto_loop_start(client);
}

void DashboardFeed::Received(const QString& topic, const QString& payload)
{
    values.insert(topic, payload);
    emit valuesChanged();
    // What the page now shows, for the test that drives it.
    std::printf("value %s %s\n", topic.toUtf8().constData(), payload.toUtf8().constData());
    std::fflush(stdout);
}
