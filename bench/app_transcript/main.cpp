// A task's conversation of 5,000 mixed messages (the person's, replies, tool calls, notes, errors)
// through the real conversation model and its group views, folded and unfolded, against a bare
// ListView of 5,000 plain text rows, all in this run. F: the first frame; E: scrolling to the end
// and its frame; O: the app's own opening, a new view until its first frame shows the end, against
// the bare list's first frame. Goals: F/F0 <= 2, E/E0 <= 2, O/F0 <= 2 (ratios of the medians). The
// list is the one a task card hosts: the chat's following list, one delegate choice a kind.
//
// Fair both ways: both scenes are compiled at build time (scenes/), each is shown once before
// timing, the rounds take turns so that a busy moment of the machine falls on all of them, and a
// round times the same span on each side (a new view to its first frame; its teardown is not part).
// As in the app, where a conversation opens in the app's one QML engine, all views share one engine:
// the types are loaded once, not on every opening. The first opening in a fresh engine (the engine
// made and every type loaded, as after launch) is timed too, on both sides, and printed beside the
// goals. The last lines split an opening into the view, the scene's root made,
// and the rows with the frames, and count the frames an opening drew (one on the bare side: a
// second is work the first did not need).
// With PEVRA_BENCH_KIND set (user, assistant, tool, info, error), the unfolded transcript holds only
// the groups of that kind (the folded one keeps too few of some kinds to fill a view), to see what a
// row of each kind costs.
#include "../BenchKit.h"

#include "chat/ChatVM.h"
#include "taskscreen/ConversationModel.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Pevra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_TaskScreenPlugin)

using namespace pevra;

namespace {

// Where an opening's time goes: the view with its own QML engine (both sides make one), the
// scene's types loaded and its root made, then the rows and the frames until the end shows.
struct Steps {
    std::vector<double> view, source, frame, frames;
};

// A view in the views' one engine, or with an engine of its own.
enum class Engine { shared, fresh };

struct Scene {
    Scene(const char* name, QUrl url, QObject* model) : name(name), url(std::move(url)), model(model) {}
    const char* name;
    QUrl url;
    QObject* model;
    QQmlEngine* engine = nullptr;  // the views' one engine
    std::unique_ptr<QQuickView> kept;  // for scrolling
    std::vector<double> first, end, opened, freshFirst, freshOpened;
    Steps steps;  // of the timed openings (at the end), the bare list's first frames
};

double distanceFromBottom(QQuickView& view) {
    QVariant d;
    QMetaObject::invokeMethod(view.rootObject(), "distanceFromBottom", Q_RETURN_ARG(QVariant, d));
    return d.toDouble();
}

std::unique_ptr<QQuickView> shown(const Scene& scene, bool atEnd = false, Steps* steps = nullptr,
                                  Engine engine = Engine::shared) {
    const double start = bench::processCpuNowMs();
    auto view = engine == Engine::fresh ? std::make_unique<QQuickView>()
                                        : std::make_unique<QQuickView>(scene.engine, nullptr);
    if (engine == Engine::fresh) view->engine()->addImportPath("qrc:/");
    view->setInitialProperties({{"rowsModel", QVariant::fromValue(scene.model)}});
    const double made = bench::processCpuNowMs();
    view->setSource(scene.url);
    if (view->status() == QQuickView::Error) {
        for (const auto& e : view->errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        std::exit(1);
    }
    const double loaded = bench::processCpuNowMs();
    int frames = 0;
    const auto drawn = QObject::connect(view.get(), &QQuickWindow::afterRendering, [&frames] { ++frames; });
    view->show();
    // The list moves itself to the end in a later turn of the event loop: the frame waits for it.
    for (int turn = 0; atEnd && turn < 1000 && std::abs(distanceFromBottom(*view)) >= 1; ++turn)
        QCoreApplication::processEvents();
    if (atEnd && std::abs(distanceFromBottom(*view)) >= 1) {
        std::fprintf(stderr, "%s did not open at its end\n", scene.name);
        std::exit(1);
    }
    (void)view->grabWindow();
    QObject::disconnect(drawn);
    if (steps) {
        const double end = bench::processCpuNowMs();
        steps->view.push_back(made - start);
        steps->source.push_back(loaded - made);
        steps->frame.push_back(end - loaded);
        steps->frames.push_back(frames);
    }
    return view;
}

// Items and objects under a view's root: what a frame had to make.
std::pair<int, int> made(QObject* o) {
    std::pair<int, int> n{qobject_cast<QQuickItem*>(o) ? 1 : 0, 1};
    for (QObject* c : o->children()) {
        const auto m = made(c);
        n.first += m.first;
        n.second += m.second;
    }
    if (auto* item = qobject_cast<QQuickItem*>(o))
        for (QQuickItem* c : item->childItems())
            if (c->parent() != o) {
                const auto m = made(c);
                n.first += m.first;
                n.second += m.second;
            }
    return n;
}

// With PEVRA_BENCH_CENSUS set: what the objects under a view are, by type, most first.
void census(QObject* o, std::map<QString, int>& byType) {
    ++byType[QString::fromLatin1(o->metaObject()->className())];
    for (QObject* c : o->children()) census(c, byType);
    if (auto* item = qobject_cast<QQuickItem*>(o))
        for (QQuickItem* c : item->childItems())
            if (c->parent() != o) census(c, byType);
}

// CPU time of the process: the first frame's work includes the type loader's thread, and a loaded
// machine stretches wall-clock time by what the other programs do.
double firstFrame(const Scene& scene, bool atEnd = false, Steps* steps = nullptr, Engine engine = Engine::shared) {
    const double start = bench::processCpuNowMs();
    auto view = shown(scene, atEnd, steps, engine);
    const double ms = bench::processCpuNowMs() - start;
    // Its teardown is not part, nor what the teardown leaves for later: done here, not in the next
    // opening, which may be the other side's.
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (engine == Engine::shared) scene.engine->collectGarbage();
    return ms;
}

// Scrolling is this thread's work alone (the software renderer draws here too): its CPU time.
double scrollToEnd(QQuickView& view) {
    QMetaObject::invokeMethod(view.rootObject(), "positionViewAtBeginning");
    (void)view.grabWindow();
    const double start = bench::threadCpuNowMs();
    QMetaObject::invokeMethod(view.rootObject(), "positionViewAtEnd");
    (void)view.grabWindow();
    return bench::threadCpuNowMs() - start;
}

std::vector<ChatMessage> mixed(int n) {
    using K = ChatMessage::Kind;
    std::vector<ChatMessage> out;
    for (int i = 0; out.size() < size_t(n); ++i) {
        auto user = ChatMessage::make(K::user, "Change number " + std::to_string(i) + ", see https://example.com/" + std::to_string(i));
        user.shown = user.text;
        out.push_back(user);
        out.push_back(ChatMessage::make(K::assistant, "I changed **item " + std::to_string(i) + "**:\n\n- one\n- two"));
        auto edit = ChatMessage::make(K::tool, "");
        edit.toolName = "Edit";
        edit.toolInput = i % 7 ? R"({"file_path":"A.swift"})" : "{not json";
        out.push_back(edit);
        auto wait = ChatMessage::make(K::tool, "");
        wait.toolName = "pevra_wait_for_reload";
        out.push_back(wait);
        if (i % 10 == 0) out.push_back(ChatMessage::make(K::info, "Switched model"));
        if (i % 25 == 0) out.push_back(ChatMessage::make(K::error, "The network went away."));
    }
    out.resize(size_t(n));
    return out;
}

void report(const char* what, const Scene& s, const std::vector<double> Scene::*times, const Scene& base,
            const std::vector<double> Scene::*baseTimes = nullptr) {
    const auto t = bench::spread(s.*times), b = bench::spread(base.*(baseTimes ? baseTimes : times));
    std::printf("%-31s median %7.2f ms (min %7.2f)   bare median %6.2f ms (min %6.2f)   ratio %.2f (of mins %.2f)\n", what,
                t.median, t.min, b.median, b.min, t.median / b.median, t.min / b.min);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    auto messages = mixed(5000);

    ChatVM chat(std::make_shared<NoProject>());
    const double groupMs = bench::bestMs(rounds, [&] { (void)ConversationModel::grouped(messages); });
    chat.conversation().setMessages(messages);
    ConversationModel folded(&chat, nullptr, nullptr), unfolded(&chat, nullptr, nullptr);
    unfolded.showEarlier();
    // Only one kind of group on request: the rows' cost by kind, through the same views.
    const QString onlyKind = qEnvironmentVariable("PEVRA_BENCH_KIND");
    QSortFilterProxyModel unfoldedKind;
    unfoldedKind.setSourceModel(&unfolded);
    unfoldedKind.setFilterRole(unfolded.roleNames().key("kind"));
    unfoldedKind.setFilterRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(onlyKind)));
    QObject* unfoldedRows = onlyKind.isEmpty() ? static_cast<QObject*>(&unfolded) : &unfoldedKind;
    QStringList plain;
    for (const auto& m : messages) plain << QString::fromStdString(m.text.substr(0, 80));
    QStringListModel bare(plain);

    // Before the scenes, whose kept views use it.
    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    const QUrl transcript("qrc:/Bench/Transcript/scenes/TranscriptScene.qml");
    Scene scenes[] = {{"folded", transcript, &folded},
                      {"unfolded", transcript, unfoldedRows},
                      {"bare", QUrl("qrc:/Bench/Transcript/scenes/BareScene.qml"), &bare}};
    for (auto& s : scenes) s.engine = &engine;
    // Once each before timing: the first view of a kind loads fonts and the modules' plugins.
    for (auto& s : scenes) (void)shown(s, false, nullptr, Engine::fresh);
    for (auto& s : scenes) (void)shown(s);
    for (auto& s : scenes) s.kept = shown(s);
    // Each round takes the scenes in another of their six orders: an opening costs more right after
    // another transcript's teardown and collection, so each scene comes first, last and after each of
    // the others equally often (turning one order round would put one transcript after the other in
    // two rounds of three).
    constexpr int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int r = 0; r < rounds; ++r)
        for (const int k : orders[r % 6]) {
            auto& s = scenes[k];
            const bool bare = &s == &scenes[2];
            s.first.push_back(firstFrame(s, false, bare ? &s.steps : nullptr));
            s.end.push_back(scrollToEnd(*s.kept));
            if (!bare) s.opened.push_back(firstFrame(s, true, &s.steps));
        }
    // Apart, after: what an engine's teardown leaves behind would fall on the openings after it.
    for (int r = 0; r < rounds; ++r)
        for (auto& s : scenes) {
            if (&s == &scenes[2]) s.freshFirst.push_back(firstFrame(s, false, nullptr, Engine::fresh));
            else s.freshOpened.push_back(firstFrame(s, true, nullptr, Engine::fresh));
        }

    const Scene& base = scenes[2];
    for (auto& s : scenes) {
        const auto view = shown(s, &s != &scenes[2]);
        const auto [items, objects] = made(view->rootObject());
        auto* content = view->rootObject()->property("contentItem").value<QQuickItem*>();
        std::printf("%-8s opened: %lld rows, %d items, %d objects\n", s.name,
                    content ? (long long)content->childItems().size() : 0LL, items, objects);
        if (qEnvironmentVariableIsSet("PEVRA_BENCH_CENSUS")) {
            std::map<QString, int> byType;
            census(view->rootObject(), byType);
            std::vector<std::pair<int, QString>> sorted;
            for (const auto& [type, n] : byType) sorted.emplace_back(n, type);
            std::sort(sorted.rbegin(), sorted.rend());
            for (const auto& [n, type] : sorted) std::printf("    %4d %s\n", n, qPrintable(type));
        }
    }
    std::printf("messages %zu   groups %d   folded rows %d   rounds %d\n", messages.size(), unfolded.rowCount(),
                folded.rowCount(), rounds);
    if (!onlyKind.isEmpty())
        std::printf("unfolded: only the %d groups of kind %s\n", unfoldedKind.rowCount(), qPrintable(onlyKind));
    std::printf("grouping %8.2f ms\n", groupMs);
    std::printf("goal: each ratio of medians <= 2\n");
    report("F  folded first frame", scenes[0], &Scene::first, base);
    report("E  folded scroll to end", scenes[0], &Scene::end, base);
    report("F  unfolded first frame", scenes[1], &Scene::first, base);
    report("E  unfolded scroll to end", scenes[1], &Scene::end, base);
    report("O  folded opened at its end", scenes[0], &Scene::opened, base, &Scene::first);
    report("O  unfolded opened at its end", scenes[1], &Scene::opened, base, &Scene::first);
    std::printf("the first opening in a fresh engine (its types loaded), as after launch; no goal:\n");
    report("O1 folded, fresh engine", scenes[0], &Scene::freshOpened, base, &Scene::freshFirst);
    report("O1 unfolded, fresh engine", scenes[1], &Scene::freshOpened, base, &Scene::freshFirst);
    std::printf("medians (ms) of     view              root             rows and frames   frames drawn\n");
    for (const auto& s : scenes)
        std::printf("  %-8s           %8.2f        %8.2f         %8.2f        %4.0f (max %.0f)\n", s.name,
                    bench::spread(s.steps.view).median, bench::spread(s.steps.source).median,
                    bench::spread(s.steps.frame).median, bench::spread(s.steps.frames).median,
                    *std::max_element(s.steps.frames.begin(), s.steps.frames.end()));
    return 0;
}
