// The sender's rate adaptation from receiver reports (no network).

#include "session/BitrateController.h"

#include <QTest>

using namespace corvane;

namespace {

BitrateController::Sample clean(double sentKbps, double rttMs = 10)
{
    return {0.0, rttMs, sentKbps, 1000};
}

} // namespace

class TestBitrateController : public QObject {
    Q_OBJECT
private slots:
    void growsOnACleanLinkWhileTheEncoderUsesIt()
    {
        BitrateController c;
        const int start = c.bitrateKbps();
        c.update(clean(start));
        QCOMPARE(c.bitrateKbps(), int(std::lround(start * 1.08 + 5)));
        for (int i = 0; i < 100; ++i)
            c.update(clean(c.bitrateKbps()));
        QCOMPARE(c.bitrateKbps(), c.limits().maxKbps);
        QCOMPARE(c.framerate(), c.limits().maxFps);
    }

    void growthFollowsTheReportInterval()
    {
        BitrateController a, b;
        a.update({0, 10, 2500, 500});
        b.update({0, 10, 2500, 2000});
        QVERIFY(a.bitrateKbps() < b.bitrateKbps());
        QCOMPARE(a.bitrateKbps(), int(std::lround(2500 * std::pow(1.08, 0.5) + 5)));
    }

    void staticScreenDoesNotPileUpARate()
    {
        BitrateController c;
        for (int i = 0; i < 60; ++i)
            c.update(clean(30)); // a still picture costs almost nothing
        QCOMPARE(c.bitrateKbps(), c.limits().startKbps);
    }

    void cutsToWhatGotThroughOnLoss_data()
    {
        QTest::addColumn<double>("loss");
        QTest::addColumn<double>("sent");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("fps");
        // 0.85 × sent × (1 − loss)
        QTest::newRow("15 %") << 0.15 << 2000.0 << 1445 << 30;
        QTest::newRow("30 %: heavy, fewest pictures") << 0.30 << 2000.0 << 1190 << 10;
        QTest::newRow("60 %, below the floor") << 0.60 << 300.0 << 150 << 10;
        QTest::newRow("more sent than the target") << 0.20 << 4000.0 << 1700 << 30;
    }

    void cutsToWhatGotThroughOnLoss()
    {
        QFETCH(double, loss);
        QFETCH(double, sent);
        QFETCH(int, expected);
        QFETCH(int, fps);
        BitrateController c;
        QVERIFY(c.update({loss, 10, sent, 1000}));
        QCOMPARE(c.bitrateKbps(), expected);
        QCOMPARE(c.framerate(), fps);
    }

    void moderateLossHolds()
    {
        BitrateController c;
        QVERIFY(!c.update({0.05, 10, 2500, 1000}));
        QCOMPARE(c.bitrateKbps(), c.limits().startKbps);
    }

    void queueingDelayCutsOrHolds()
    {
        BitrateController c;
        for (int i = 0; i < 3; ++i)
            c.update(clean(c.bitrateKbps(), 10));
        const int before = c.bitrateKbps();
        QCOMPARE(c.baseRoundTripMs(), 10.0);
        // 30 ms above the base: the queue starts to build; no growth.
        QVERIFY(!c.update(clean(before, 40)));
        QCOMPARE(c.bitrateKbps(), before);
        // 300 ms above: cut by the queue's growth (0.7 × what was sent).
        c.update(clean(before, 310));
        QCOMPARE(c.bitrateKbps(), int(std::lround(before * 0.7)));
    }

    void oneCutPerReportUnlessWorse()
    {
        BitrateController c;
        c.update({0.3, 10, 2000, 1000});
        const int afterFirst = c.bitrateKbps();
        // The next report still counts the same loss: no second cut.
        c.update({0.3, 10, 2000, 1000});
        QCOMPARE(c.bitrateKbps(), afterFirst);
        // Then it is cut again if the loss stays, and at once if it grows.
        c.update({0.3, 10, 1000, 1000});
        QVERIFY(c.bitrateKbps() < afterFirst);
        const int afterSecond = c.bitrateKbps();
        c.update({0.6, 10, 1000, 1000});
        QVERIFY(c.bitrateKbps() < afterSecond);
        for (int i = 0; i < 20; ++i)
            c.update({0.9, 10, 1000, 1000});
        QCOMPARE(c.bitrateKbps(), c.limits().minKbps);
    }

    void recoversAfterACutEvenWhenTheEncoderUndershoots()
    {
        BitrateController c;
        c.update({0.5, 10, 300, 1000});
        QCOMPARE(c.bitrateKbps(), c.limits().minKbps);
        // The encoder produces a third of its budget at low rates.
        for (int i = 0; i < 120; ++i)
            c.update(clean(c.bitrateKbps() / 3.0));
        QVERIFY(c.bitrateKbps() >= c.limits().startKbps);
    }

    void framerateComesBackStepByStep()
    {
        BitrateController c;
        c.update({0.3, 10, 2000, 1000});
        QCOMPARE(c.framerate(), 10);
        QList<int> fps;
        for (int i = 0; i < 12; ++i) {
            c.update(clean(c.bitrateKbps()));
            fps.append(c.framerate());
        }
        // Two intervals hold, then the picture rate rises by at most 5.
        QCOMPARE(fps.first(), 10);
        for (int i = 1; i < fps.size(); ++i)
            QVERIFY(fps[i] - fps[i - 1] <= 5);
        QCOMPARE(fps.last(), 30);
    }
};

QTEST_GUILESS_MAIN(TestBitrateController)
#include "tst_bitratecontroller.moc"
