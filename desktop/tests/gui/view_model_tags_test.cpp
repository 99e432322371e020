// Tags and links through the view model against an in-process runtime of
// fake devices: the editor's loads and commit, the staged session, the link
// editor's data and save, and tags changed at once. A device set to refuse
// new data stands for a service that does not take a change.
#include "fake_protocol.h"
#include "modal_answers.h"
#include "models/tags_links_model.h"
#include "models/tags_links_rules.h"
#include "window/view_model.h"
#include "tags_links_fixture.h"

#include <QTest>

namespace {

const QString kRefused = "Invalid tag configuration | The change was not accepted.";


}  // namespace

class ViewModelTagsTest : public QObject, TagsLinksFixture {
    Q_OBJECT

private:
    // The editor's working copy of the named protocols, as the editor loads it.
    TagsLinkModel Editor(const QStringList& protocols)
    {
        TagsLinkModel editor;
        editor.initialize(protocols);
        for (const QString& name : protocols) {
            const QVariantMap data = viewModel->getProtocolLinksDataForTagsModel(name);
            TagsLinkModel::ProtocolSnapshot snapshot;
            snapshot.type = data.value("protocolType").toString();
            snapshot.customData = data.value("protocolCustomData").toMap();
            snapshot.tags = data.value("tags").toStringList();
            for (const QVariant& config : data.value("tagConfigs").toList())
                snapshot.tagConfigs.insert(config.toMap().value("tag").toString(),
                                           config.toMap().value("customData").toMap());
            for (const QVariant& item : data.value("links").toList()) {
                const QVariantMap link = item.toMap();
                const QString protocol = link.value("dstProtocol").toString();
                const QString tag = link.value("dstTag").toString();
                snapshot.forwardLinks.insert(TagsLinkModel::buildKey(link.value("srcTag").toString(), protocol, tag),
                                             TagsLinks::MakeLink(protocol, tag, link.value("scriptConfig").toMap()));
            }
            editor.setLoadedProtocolData(name, snapshot);
        }
        return editor;
    }

    // Gone removed and Old renamed New, as another client would.
    void RemoveAndRenameBehindTheEditor()
    {
        Manager().RemoveProtocolInstance("Gone");
        ProtocolData renamed = Read("Old");
        renamed.name = "New";
        renamed.changed = true;
        QVERIFY(Manager().SetProtocolData("Old", renamed, true));
        QTRY_VERIFY(Manager().NameExists("New") && !Manager().NameExists("Old") && !Manager().NameExists("Gone"));
    }

private slots:
    void init() { StartViewModel(); }

    void cleanup() { StopViewModel(); }

    void EditorLoadsProtocolsAndTheirLinks()
    {
        QVERIFY(viewModel->getProtocolNamesForTagsModel().isEmpty());
        Add(Fake("beta", {}));
        Add(Fake("Zeta", {}));
        ProtocolData p = Fake("P", {"b>Q.q", "a"}, {{"Unit", "V"}});
        p.tags["a"].customData.insert("Min", 1);
        p.tags["a"].links.insert("Q::", TagsLinks::MakeLink("Q", ""));
        Add(p);
        QCOMPARE(viewModel->getProtocolNamesForTagsModel(), QStringList({"P", "Zeta", "beta"}));

        const QVariantMap data = viewModel->getProtocolLinksDataForTagsModel(" P ");
        QVERIFY(data.value("ok").toBool());
        QCOMPARE(data.value("protocolType").toString(), FakeProtocol::kTypeName);
        QCOMPARE(data.value("protocolCustomData").toMap().value("Unit").toString(), QString("V"));
        QCOMPARE(data.value("tags").toStringList(), QStringList({"a", "b"}));
        QCOMPARE(data.value("tagConfigs").toList().first().toMap(),
                 QVariantMap({{"tag", "a"}, {"customData", QVariantMap{{"Min", 1}}}}));
        QCOMPARE(data.value("links").toList(),
                 QVariantList({QVariantMap{{"srcTag", "b"}, {"dstProtocol", "Q"}, {"dstTag", "q"},
                                           {"scriptConfig", QVariantMap{{"ScriptPath", "/s"}}}}}));

        QCOMPARE(viewModel->getProtocolLinksDataForTagsModel("  ").value("error").toString(),
                 QString("Protocol name is required."));
        QCOMPARE(viewModel->getProtocolLinksDataForTagsModel("p").value("error").toString(),
                 QString("Protocol does not exist."));
    }

    void CommitFollowsRenamesAndRemovalsIntoProtocolsOutsideIt()
    {
        Add(Fake("P", {"A", "c"}));
        Add(Fake("Q", {"q>P.A", "q2>P.c", "q3>Q.q"}));
        TagsLinkModel editor = Editor({"P"});
        QString error;
        QVERIFY(editor.upsertTag("P", "A", "B", {{"Unit", "V"}}, error));
        QVERIFY(editor.removeTag("P", "c"));
        QVERIFY(viewModel->applyTagsModelChanges(editor.buildCommitPayload()));
        QCOMPARE(Links(), QStringList({"Q.q>P.B", "Q.q3>Q.q"}));
        QCOMPARE(Read("Q").tags["q"].links.value("P::B").scriptConfig.value("ScriptPath").toString(), QString("/s"));
        QCOMPARE(Read("P").tags["B"].customData.value("Unit").toString(), QString("V"));
        QCOMPARE(model->GetProtocolTags("P"), QStringList({"B"}));
    }

    // The loaded A is renamed to B, a new A is made and renamed to C: links
    // that other protocols had to the loaded A end on B.
    void CommitRepointsToTheLoadedTagOnly()
    {
        Add(Fake("P", {"A"}));
        Add(Fake("Q", {"q>P.A"}));
        TagsLinkModel editor = Editor({"P"});
        QString error;
        QVERIFY(editor.upsertTag("P", "A", "B", {}, error));
        QVERIFY(editor.upsertTag("P", "", "A", {}, error));
        QVERIFY(editor.upsertTag("P", "A", "C", {}, error));
        QVERIFY(viewModel->applyTagsModelChanges(editor.buildCommitPayload()));
        QCOMPARE(Links(), QStringList({"Q.q>P.B"}));
        QCOMPARE(model->GetProtocolTags("P"), QStringList({"B", "C"}));
    }

    void CommitWritesOnlyWhatChanged()
    {
        Add(Fake("P", {"a"}, {{"Mode", "x"}, {"Other", 1}}));
        Add(Fake("Q", {"q"}));
        TagsLinkModel editor = Editor({"P", "Q"});
        QVERIFY(editor.SetProtocolCustomValue("P", "Other", 2));
        // Changed by someone else after the editor loaded it: a setting the
        // editor left alone keeps the newer value.
        ProtocolData now = Read("P");
        now.customData.insert("Mode", "y");
        now.changed = true;
        QVERIFY(Manager().SetProtocolData("P", now, false));
        QTRY_COMPARE(Read("P").customData.value("Mode").toString(), QString("y"));
        QVERIFY(viewModel->applyTagsModelChanges(editor.buildCommitPayload()));
        QTRY_COMPARE(Read("P").customData.value("Other").toInt(), 2);
        QCOMPARE(Read("P").customData.value("Mode").toString(), QString("y"));
        QVERIFY(viewModel->applyTagsModelChanges({}));
    }

    // Someone else removes one protocol and renames another while the editor
    // is open: only the protocol the user edited is written, so neither of
    // them stands in the way.
    void CommitOutlivesProtocolsRemovedOrRenamedMeanwhile()
    {
        Add(Fake("Gone", {"g"}));
        Add(Fake("Old", {"o"}));
        Add(Fake("P", {"a"}));
        TagsLinkModel editor = Editor({"Gone", "Old", "P"});
        QVERIFY(editor.addTag("P", "b"));
        QVERIFY(editor.setLink("P", "a", "P", "b", true));
        RemoveAndRenameBehindTheEditor();
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        QVERIFY(viewModel->applyTagsModelChanges(editor.buildCommitPayload()));
        QTRY_COMPARE(Read("P").tags.keys(), QStringList({"a", "b"}));
        QCOMPARE(Links(), QStringList({"P.a>P.b"}));
        QCOMPARE(answers.said, QStringList());
        QCOMPARE(model->GetProtocolTags("P"), QStringList({"a", "b"}));
    }

    // A link the user added points at a protocol or a tag that went since
    // the editor loaded it: the commit names it and writes nothing.
    void ALinkAddedToWhatWentMeanwhileIsNamed_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("said");
        QTest::newRow("removed protocol") << "Gone" << "g"
            << "Invalid links configuration | The link from tag 'a' of 'P' to 'Gone::g' cannot be saved: protocol "
               "'Gone' no longer exists. Remove the link, or cancel and open the editor again.";
        QTest::newRow("renamed protocol") << "Old" << "o"
            << "Invalid links configuration | The link from tag 'a' of 'P' to 'Old::o' cannot be saved: protocol "
               "'Old' no longer exists. Remove the link, or cancel and open the editor again.";
        QTest::newRow("removed tag") << "Kept" << "k"
            << "Invalid links configuration | The link from tag 'a' of 'P' to 'Kept::k' cannot be saved: protocol "
               "'Kept' no longer has the tag 'k'. Remove the link, or cancel and open the editor again.";
    }

    void ALinkAddedToWhatWentMeanwhileIsNamed()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, tag);
        QFETCH(QString, said);
        Add(Fake("Gone", {"g"}));
        Add(Fake("Kept", {"k"}));
        Add(Fake("Old", {"o"}));
        Add(Fake("P", {"a"}));
        TagsLinkModel editor = Editor({"Gone", "Kept", "Old", "P"});
        QVERIFY(editor.addTag("P", "b"));
        QVERIFY(editor.setLink("P", "a", protocol, tag, true));
        RemoveAndRenameBehindTheEditor();
        ProtocolData kept = Read("Kept");
        kept.tags.remove("k");
        kept.changed = true;
        QVERIFY(Manager().SetProtocolData("Kept", kept, false));
        QTRY_VERIFY(Read("Kept").tags.isEmpty());
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        QVERIFY(!viewModel->applyTagsModelChanges(editor.buildCommitPayload()));
        QTRY_COMPARE(answers.said, QStringList({said}));
        QCOMPARE(Read("P").tags.keys(), QStringList({"a"}));
        QCOMPARE(Links(), QStringList());
    }

    void RefusedPayloads_data()
    {
        QTest::addColumn<QVariantList>("payload");
        QTest::addColumn<QString>("said");
        const QVariantMap good{{"protocol", "P"}, {"originalTags", QStringList{"a"}}, {"workingTags", QStringList{}}};
        QTest::newRow("unknown second protocol") << QVariantList{good, QVariantMap{{"protocol", "Nope"}}}
                                                 << "Invalid links configuration | Protocol 'Nope' does not exist.";
        QVariantMap badLink = good;
        badLink.insert("workingTags", QStringList{"a"});
        badLink.insert("workingLinks",
                       QVariantList{QVariantMap{{"srcTag", "a"}, {"dstProtocol", "X::Y"}, {"dstTag", "t"}}});
        QTest::newRow("link with ::")
            << QVariantList{badLink}
            << "Invalid links configuration | This link cannot be stored because 'X::Y' contains '::'.";
    }

    void RefusedPayloads()
    {
        QFETCH(QVariantList, payload);
        QFETCH(QString, said);
        Add(Fake("P", {"a"}));
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        QVERIFY(!viewModel->applyTagsModelChanges(payload));
        QTRY_COMPARE(answers.said, QStringList({said}));
        QCOMPARE(Read("P").tags.keys(), QStringList({"a"}));
    }

    void RefusedCommitAnswersFalse()
    {
        Add(Fake("P", {"a"}, {{"FakeRefuseData", true}}));
        TagsLinkModel editor = Editor({"P"});
        QVERIFY(editor.addTag("P", "b"));
        QVERIFY(!viewModel->applyTagsModelChanges(editor.buildCommitPayload()));
        QCOMPARE(model->GetProtocolTags("P"), QStringList({"a"}));
    }

    // Q, after P in name order, refuses: P was already written and must be
    // put back, or the runtime keeps half of one change.
    void RefusedCommitPutsBackWhatItWrote_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("two-way link") << "link";
        QTest::newRow("renamed tag with a link to it") << "rename";
    }

    void RefusedCommitPutsBackWhatItWrote()
    {
        QFETCH(QString, change);
        Add(Fake("P", {"A"}));
        Add(Fake("Q", {"q>P.A", "r"}, {{"FakeRefuseData", true}}));
        const QStringList linksBefore = Links();
        TagsLinkModel editor = Editor({"P", "Q"});
        QString error;
        if (change == "link")
            QVERIFY(editor.setBidirectional("P", "A", "Q", "r", true));
        else
            QVERIFY(editor.upsertTag("P", "A", "B", {}, error));
        QVERIFY(!viewModel->applyTagsModelChanges(editor.buildCommitPayload()));
        QCOMPARE(Read("P").tags.keys(), QStringList({"A"}));
        QCOMPARE(Links(), linksBefore);
        QCOMPARE(model->GetProtocolTags("P"), QStringList({"A"}));
    }

    void AddAndRemoveTagsAtOnce()
    {
        Add(Fake("P", {"a", "z>P.a"}));
        Add(Fake("Q", {"q>P.a", "r>P.z"}));
        ModalAnswers answers;
        for (int i = 0; i < 5; ++i)
            answers.Press(QMessageBox::Ok);
        QVERIFY(viewModel->addProtocolTag(" P ", " new "));
        QCOMPARE(model->GetProtocolTags("P"), QStringList({"a", "new", "z"}));
        for (const auto& [protocol, tag] : QList<QPair<QString, QString>>{{"P", "new"}, {"P", "a::b"}, {"Nope", "t"}, {"P", " "}}) {
            QVERIFY(!viewModel->addProtocolTag(protocol, tag));
            QVERIFY(BoxAnswered());
        }
        QCOMPARE(answers.said, QStringList({"Invalid tag configuration | Tag already exists in this protocol.",
                                            "Invalid tag configuration | Tag names cannot contain '::'.",
                                            "Invalid tag configuration | Protocol does not exist.",
                                            "Invalid tag configuration | Protocol name and tag name are required."}));
        // An unknown name removes the last tag, z, with the links it sends
        // and those sent to it; removing a takes the links to it from every
        // protocol.
        QVERIFY(viewModel->removeProtocolTag("P", "unknown"));
        QCOMPARE(Links(), QStringList({"Q.q>P.a"}));
        QVERIFY(viewModel->removeProtocolTag("P", "a"));
        QCOMPARE(Links(), QStringList());
        QVERIFY(viewModel->removeProtocolTag("P"));
        QCOMPARE(model->GetProtocolTags("P"), QStringList());
        QCOMPARE(model->GetProtocolTags("Q"), QStringList({"q", "r"}));
        QVERIFY(!viewModel->removeProtocolTag("P"));
        QCOMPARE(answers.Pending(), 1);
    }

    void RefusedChangesAnswerFalseAndKeepTheRow_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("said");
        QTest::newRow("add") << "add" << kRefused;
        QTest::newRow("remove") << "remove" << kRefused;
        QTest::newRow("link save") << "links" << "Invalid links configuration | The change was not accepted.";
        QTest::newRow("script") << "script" << "Invalid script configuration | The change was not accepted.";
    }

    void RefusedChangesAnswerFalseAndKeepTheRow()
    {
        QFETCH(QString, call);
        QFETCH(QString, said);
        Add(Fake("P", {"a", "b"}, {{"FakeRefuseData", true}}));
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        bool answer = true;
        if (call == "add")
            answer = viewModel->addProtocolTag("P", "c");
        else if (call == "remove")
            answer = viewModel->removeProtocolTag("P", "a");
        else if (call == "script")
            answer = viewModel->setProtocolTagScriptConfig("P", "a", {{"ScriptPath", "/s"}});
        else
            answer = (viewModel->saveProtocolTagLinks("P", "a", {QVariantMap{{"protocol", "P"}, {"tag", "b"}}}), false);
        QTRY_COMPARE(answers.said, QStringList({said}));
        QVERIFY(!answer);
        QCOMPARE(model->GetProtocolTags("P"), QStringList({"a", "b"}));
        QCOMPARE(Links(), QStringList());
    }

    void StagedSessionWritesOnCommitOnly()
    {
        Add(Fake("P", {"a>Q.q"}));
        Add(Fake("Q", {"q"}));
        QVERIFY(viewModel->commitProtocolLinkEditSession());
        QVERIFY(!viewModel->stageAddProtocolTag("P", "n"));
        QVERIFY(viewModel->beginProtocolLinkEditSession());
        QVERIFY(viewModel->addProtocolTag("Q", "n"));
        QVERIFY(!viewModel->addProtocolTag("Q", "n"));
        QVERIFY(!viewModel->stageAddProtocolTag("Q", "x::y"));
        viewModel->saveProtocolTagLinks("P", "a", {QVariantMap{{"protocol", "Q"}, {"tag", "n"}, {"bidirectional", true}},
                                                   QVariantMap{{"protocol", "P"}, {"tag", "a"}},
                                                   QVariantMap{{"protocol", "Q"}, {"tag", "missing"}}});
        QVERIFY(!viewModel->stageSetProtocolTagLinks("P", "a", {QVariantMap{{"protocol", "X::Y"}, {"tag", "t"}}}));
        QCOMPARE(Links(), QStringList({"P.a>Q.q"}));
        QCOMPARE(model->GetProtocolTags("Q"), QStringList({"q"}));

        const QVariantMap editor = viewModel->getProtocolLinkEditorData("P", "a");
        QCOMPARE(editor.value("existingLinks").toList(),
                 QVariantList({QVariantMap{{"protocol", "Q"}, {"tag", "n"}, {"label", "Q::n"},
                                           {"scriptConfig", QVariantMap()}, {"hasScript", false},
                                           {"bidirectional", true}}}));

        QVERIFY(viewModel->commitProtocolLinkEditSession());
        QCOMPARE(Links(), QStringList({"P.a>Q.n", "Q.n>P.a"}));
        QCOMPARE(model->GetProtocolTags("Q"), QStringList({"n", "q"}));
        // The session ended: tags change at once again.
        QVERIFY(viewModel->addProtocolTag("Q", "m"));
        QCOMPARE(Read("Q").tags.keys(), QStringList({"m", "n", "q"}));

        QVERIFY(viewModel->beginProtocolLinkEditSession());
        QVERIFY(viewModel->removeProtocolTag("Q"));
        QVERIFY(viewModel->removeProtocolTag("Q", "n"));
        viewModel->cancelProtocolLinkEditSession();
        QCOMPARE(Read("Q").tags.keys(), QStringList({"m", "n", "q"}));
        QCOMPARE(Links(), QStringList({"P.a>Q.n", "Q.n>P.a"}));
    }

    void StagedCommitStopsAtAVanishedOrRefusingProtocol()
    {
        Add(Fake("Gone", {"g"}));
        Add(Fake("P", {"a"}));
        Add(Fake("Q", {"q"}, {{"FakeRefuseData", true}}));
        QVERIFY(viewModel->beginProtocolLinkEditSession());
        // Left alone by the session: its removal stands in the way of nothing.
        Manager().RemoveProtocolInstance("Gone");
        QVERIFY(viewModel->stageAddProtocolTag("P", "p"));
        QVERIFY(viewModel->stageAddProtocolTag("Q", "r"));
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        answers.Press(QMessageBox::Ok);
        QVERIFY(!viewModel->commitProtocolLinkEditSession());
        QVERIFY(BoxAnswered());
        // A commit is one change: P, before Q in name order, is put back;
        // Q's row and the session with its staged tags stay as they were.
        QCOMPARE(Read("P").tags.keys(), QStringList({"a"}));
        QCOMPARE(model->GetProtocolTags("Q"), QStringList({"q"}));
        QCOMPARE(viewModel->getProtocolLinkEditorData("Q").value("senderTags").toStringList(), QStringList({"q", "r"}));
        Manager().RemoveProtocolInstance("Q");
        QVERIFY(!viewModel->commitProtocolLinkEditSession());
        QCOMPARE(Read("P").tags.keys(), QStringList({"a"}));
        QTRY_COMPARE(answers.said, QStringList({"Invalid links configuration | The change was not accepted.",
                                            "Invalid links configuration | Protocol 'Q' no longer exists."}));
    }

    void LinkEditorDataChoosesSenderAndListsTags()
    {
        QCOMPARE(viewModel->getProtocolLinkEditorData("P").value("error").toString(), QString("No protocols available."));
        Add(Fake("P", {"b", "a>Q.q"}));
        Add(Fake("Q", {"q>P.a"}));
        Add(Fake("E", {}));
        QVariantMap data = viewModel->getProtocolLinkEditorData("nope", "nope");
        QCOMPARE(data.value("senderProtocol").toString(), QString("E"));
        QCOMPARE(data.value("senderTag").toString(), QString());
        QVERIFY(data.value("existingLinks").toList().isEmpty());
        data = viewModel->getProtocolLinkEditorData("P", "nope");
        QCOMPARE(data.value("protocols").toStringList(), QStringList({"E", "P", "Q"}));
        QCOMPARE(data.value("senderTag").toString(), QString("a"));
        QCOMPARE(data.value("allTags").toList().size(), 3);
        QCOMPARE(data.value("allTags").toList().first().toMap().value("label").toString(), QString("P::a"));
        const QVariantMap row = data.value("existingLinks").toList().first().toMap();
        QVERIFY(row.value("bidirectional").toBool());
        QVERIFY(row.value("hasScript").toBool());
    }

    void ImmediateLinkSave()
    {
        Add(Fake("P", {"s>Q.c", "t"}));
        Add(Fake("Q", {"a", "b>P.s", "c>P.s"}));
        ProtocolData p = Read("P");
        p.tags["s"].links.insert("Q::b", TagsLinks::MakeLink("Q", "b", {{"ScriptPath", "/b"}}));
        p.changed = true;
        QVERIFY(Manager().SetProtocolData("P", p, false));
        QTRY_COMPARE(Read("P").tags["s"].links.size(), 2);
        // Rows to a and b (b twice, the later one two-way) and to a
        // protocol that does not exist: c's link back stays, b's becomes a
        // link back with its own script kept.
        viewModel->saveProtocolTagLinks("P", "s", {QVariantMap{{"protocol", " Q "}, {"tag", "a"}},
                                                   QVariantMap{{"protocol", "Q"}, {"tag", "b"}, {"scriptConfig", QVariantMap()}},
                                                   QVariantMap{{"protocol", "Q"}, {"tag", "b"}, {"bidirectional", true}},
                                                   QVariantMap{{"protocol", "Gone"}, {"tag", "g"}},
                                                   QVariantMap{{"protocol", "P"}, {"tag", "s"}}});
        QTRY_COMPARE(Links(), QStringList({"P.s>Gone.g", "P.s>Q.a", "P.s>Q.b", "Q.b>P.s", "Q.c>P.s"}));
        QCOMPARE(Read("P").tags["s"].links.value("Q::b").scriptConfig.value("ScriptPath").toString(), QString("/b"));
        QCOMPARE(Read("Q").tags["b"].links.value("P::s").scriptConfig.value("ScriptPath").toString(), QString("/s"));

        ModalAnswers answers;
        for (int i = 0; i < 3; ++i)
            answers.Press(QMessageBox::Ok);
        viewModel->saveProtocolTagLinks("P", "", {});
        QVERIFY(BoxAnswered());
        viewModel->saveProtocolTagLinks("P", "nope", {});
        QVERIFY(BoxAnswered());
        viewModel->saveProtocolTagLinks("P", "t", {QVariantMap{{"protocol", "X::Y"}, {"tag", "t"}}});
        QTRY_COMPARE(answers.said,
                 QStringList({"Invalid links configuration | Sender protocol/tag must be selected.",
                              "Invalid links configuration | Sender tag does not exist.",
                              "Invalid links configuration | This link cannot be stored because 'X::Y' contains '::'."}));
    }

    void TagScripts()
    {
        Add(Fake("P", {"a"}));
        QVERIFY(viewModel->setProtocolTagScriptConfig("P", "a", {{"ScriptPath", "/s"}, {"ScriptTimeout", 5}}));
        QTRY_COMPARE(viewModel->getProtocolTagScriptConfig(" P ", " a ").value("scriptConfig").toMap().value("ScriptPath").toString(),
                     QString("/s"));
        QVERIFY(viewModel->setProtocolTagScriptConfig("P", "a", {}));
        QTRY_VERIFY(viewModel->getProtocolTagScriptConfig("P", "a").value("scriptConfig").toMap().isEmpty());
        QCOMPARE(viewModel->getProtocolTagScriptConfig("P", "x").value("error").toString(), QString("Tag does not exist."));
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        QVERIFY(!viewModel->setProtocolTagScriptConfig("P", "a", {{"ScriptPath", "/s"}, {"ScriptTimeout", 3600001}}));
        QTRY_COMPARE(answers.said, QStringList({"Invalid script configuration | Timeout must not exceed 3600000 ms."}));
    }
};

QTEST_MAIN(ViewModelTagsTest)
#include "view_model_tags_test.moc"
