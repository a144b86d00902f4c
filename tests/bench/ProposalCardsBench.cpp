// The chat view's proposal cards: how long 21 pending proposals (every kind, a few with long links
// and words) take from the coordinator's republish to a laid-out view, and what a resize of the
// view between the panel's smallest and default widths costs with them shown.
// Run by hand: proposal_cards_bench (BENCH_ORDINARY_NAMES=1: no long links); offscreen by default; it writes
// its data into a temporary folder.
#include "actions/ProposalManager.h"
#include "coordinator/VovCoordinator.h"
#include "records/KeychainHelper.h"
#include "support/FakePermissionProvider.h"
#include "support/FakeSecretStore.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ProposalCard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace wobblefen;

namespace {

constexpr int kCards = 21;
constexpr int kRounds = 20;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

RuleProposal proposal(int number) {
    static const RuleProposal::Kind kinds[] = {
        RuleProposal::Kind::calendarEvent, RuleProposal::Kind::rule, RuleProposal::Kind::reminder,
        RuleProposal::Kind::settingsChange, RuleProposal::Kind::forgetMemory};
    static int made = 0;
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = QStringLiteral("bench-%1").arg(++made);
    p.kind = kinds[number % 5];
    static const bool ordinary = qEnvironmentVariableIsSet("BENCH_ORDINARY_NAMES");
    p.name = number % 4 == 2 && !ordinary
                 ? QStringLiteral("https://tickets.example.org/spring-concert/seat-map?row=%1")
                       .arg(QString(30, u'7'))
                 : QStringLiteral("Card %1: keep the study feeds closed until the essay is done").arg(number);
    p.createdAt = QDateTime::currentDateTimeUtc();
    return p;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    VovCoordinatorDependencies dependencies;
    dependencies.keychain = std::make_shared<KeychainHelper>(std::make_shared<test::FakeSecretStore>());
    dependencies.permissions = std::make_shared<test::FakePermissionProvider>();
    VovCoordinator coordinator(dir.path(), dependencies);
    ChatOverlayModel model;
    QWidget root;
    root.resize(480, 608);
    auto* view = new ChatView(coordinator, model, &root);
    view->resize(root.size());
    root.show();
    if (!QTest::qWaitForWindowExposed(&root))
        std::fprintf(stderr, "the panel was not shown; its figures time an unexposed window\n");

    std::vector<double> shown;
    std::vector<double> resized;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kCards; ++i)
            coordinator.proposals().registerProposal(proposal(i));
        QElapsedTimer timer;
        timer.start();
        coordinator.refresh();
        QCoreApplication::processEvents();
        view->bannerStack()->layout()->activate();
        view->grab();
        shown.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        for (int width : {440, 480, 460, 480}) {
            view->resize(width, 608);
            QCoreApplication::processEvents();
            view->grab();
        }
        resized.push_back(timer.nsecsElapsed() / 1e6 / 4);

        for (const RuleProposal& p : QList<RuleProposal>(coordinator.pendingProposals()))
            coordinator.proposals().reject(p.proposalId);
        coordinator.refresh();
        QCoreApplication::processEvents();
    }
    std::printf("%d cards shown and laid out: median %.1f ms\n", kCards, median(shown));
    std::printf("one resize with them, laid out and drawn: median %.1f ms\n", median(resized));
    return 0;
}
