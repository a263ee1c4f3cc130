// The undo history holds pictures within a memory budget as well as by their number: the oldest steps go first,
// a picture shared by several steps counts once, and the newest step stays even when it alone is over the budget.
#include <QTest>
#include <memory>

#include "UndoHistory.h"

namespace {

TStripDocument WithPicture(int w, int h, float left = 0) {
  TStripDocument s;
  s.Picture = std::make_shared<const TPicture>(TPicture{TBitmap32(w, h), {}});
  s.SourceRect.Left = left;
  return s;
}

}  // namespace

class TestUndoMemory : public QObject {
  Q_OBJECT

 private slots:
  void picturesWithinTheBudget() {
    // 10x10 pictures are 400 bytes: two fit in the budget, three do not; the count alone would keep them all.
    TUndoHistory history(100, 100, 800);
    const TStripDocument a = WithPicture(10, 10), b = WithPicture(10, 10), c = WithPicture(10, 10);
    history.Record(a, b, nullptr);
    QCOMPARE(history.Size(), std::size_t{1});
    // Range changes on picture b hold no further picture.
    TStripDocument b1 = b, b2 = b;
    b1.SourceRect.Left = 1;
    b2.SourceRect.Left = 2;
    history.Record(b, b1, nullptr);
    history.Record(b1, b2, nullptr);
    QCOMPARE(history.Size(), std::size_t{3});
    // A third picture: the steps that held a go, the ones on b stay.
    history.Record(b2, c, nullptr);
    QCOMPARE(history.Size(), std::size_t{3});
    QVERIFY(history.Undo().Picture == b2.Picture);
    QCOMPARE(history.Undo().SourceRect.Left, 1.0f);
    QCOMPARE(history.Undo().SourceRect.Left, 0.0f);
    QVERIFY(!history.CanUndo());
  }

  void newestStepStaysWhenLarger() {
    TUndoHistory history(100, 100, 800);
    const TStripDocument a = WithPicture(10, 10), huge = WithPicture(40, 40), d = WithPicture(10, 10);
    history.Record(a, huge, nullptr);  // 400 + 6400 bytes: over the budget, but the only step
    QCOMPARE(history.Size(), std::size_t{1});
    history.Record(huge, d, nullptr);
    QCOMPARE(history.Size(), std::size_t{1});
    QVERIFY(history.Undo().Picture == huge.Picture);
  }
};

QTEST_MAIN(TestUndoMemory)
#include "test_undo_memory.moc"
