// The view model over an in-process runtime, with the protocols the tags and
// links tests build in it and read back from it.
#pragma once

#include "fake_protocol.h"
#include "models/tags_links_rules.h"
#include "view_model_fixture.h"

#include <QStringList>
#include <QVariantMap>

// tags: "name" or "name>Protocol.tag" for a tag with one link, whose script
// is "/s".
inline ProtocolData ProtocolWithTags(const QString& name, ProtocolType type, const QStringList& tags,
                                     const QVariantMap& settings = {})
{
    ProtocolData data;
    data.name = name;
    data.type = type;
    data.customData = settings;
    for (const QString& entry : tags) {
        ProtocolTag& tag = data.tags[entry.section('>', 0, 0)];
        tag.name = entry.section('>', 0, 0);
        const QString target = entry.section('>', 1);
        if (!target.isEmpty()) {
            const ProtocolTagLink link =
                TagsLinks::MakeLink(target.section('.', 0, 0), target.section('.', 1), {{"ScriptPath", "/s"}});
            tag.links.insert(link.linkName, link);
        }
    }
    return data;
}

inline ProtocolData Fake(const QString& name, const QStringList& tags, const QVariantMap& settings = {})
{
    return ProtocolWithTags(name, FakeProtocol::kType, tags, settings);
}

class TagsLinksFixture : protected ViewModelFixture {
protected:
    void Add(const ProtocolData& data)
    {
        Manager().CreateNewProtocolInstance(data.name, data.type, data);
        viewModel->SyncProtocolModelFromRuntime();
    }

    ProtocolData Read(const QString& name) { return Manager().Instances().value(name)->GetProperties().result(); }

    // Every link of every protocol in the runtime as "P.tag>Q.tag", in order.
    QStringList Links()
    {
        QStringList links;
        for (const ProtocolData& data : viewModel->BuildProtocolDataSnapshot()) {
            for (const ProtocolTag& tag : data.tags) {
                for (auto it = tag.links.cbegin(); it != tag.links.cend(); ++it) {
                    // A link stored under another name than its own shows as such.
                    const QString misfiled = it.key() == it->linkName ? QString() : " under " + it.key();
                    links << QString("%1.%2>%3.%4").arg(data.name, tag.name, it->destinationProtocol, it->destinationTag)
                                 + misfiled;
                }
            }
        }
        return links;
    }
};
