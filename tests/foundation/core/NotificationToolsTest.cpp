/*
 * Checks a notification list that calls registered receiver methods in the order they were added
 * and passes itself as sender. Each receiver appends its letter to a shared log, so the order and
 * number of calls can be compared as one vector. A receiver can also run an action while being
 * called, which lets the tests change the list in the middle of a round.
 */
#include "foundation/core/NotificationTools.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A receiver that logs its calls and may act on the list while being called.
class TReceiver {
 public:
  TReceiver(char name, std::vector<char>* log) : FName(name), FLog(log) {}

  // Logs before running the action, so the entry stands whatever the action does to the list. An
  // empty FOnCall is skipped.
  void Changed(TObject* sender) {
    FLog->push_back(FName);
    FSender = sender;
    if (FOnCall) FOnCall();
  }
  // Logs the capital letter, 'a' becoming 'A', to show which of the two methods was called.
  void Other(TObject*) { FLog->push_back(static_cast<char>(FName - 'a' + 'A')); }

  char FName;
  std::vector<char>* FLog;
  TObject* FSender = nullptr;
  std::function<void()> FOnCall;
};

}  // namespace

TEST(SenderNotificationList, CallsInOrderOfAddingWithTheListAsSender) {
  std::vector<char> log;
  TReceiver a('a', &log), b('b', &log);
  TSenderNotificationList list;
  list.AddNotify(&a, &TReceiver::Changed);
  list.AddNotify(&b, &TReceiver::Changed);
  list.AddNotify(&a, &TReceiver::Changed);  // twice is allowed
  list.NotifyAll();
  EXPECT_EQ(log, (std::vector<char>{'a', 'b', 'a'}));
  EXPECT_EQ(a.FSender, &list);
}

TEST(SenderNotificationList, RemoveNotifyMatchesReceiverAndMethod) {
  std::vector<char> log;
  TReceiver a('a', &log), b('b', &log);
  TSenderNotificationList list;
  list.AddNotify(&a, &TReceiver::Changed);
  list.AddNotify(&a, &TReceiver::Other);
  list.AddNotify(&b, &TReceiver::Changed);
  list.AddNotify(&a, &TReceiver::Changed);
  // Entries match on receiver and method together: both Changed entries of a go, while its Other
  // entry stays.
  list.RemoveNotify(&a, &TReceiver::Changed);  // every such entry
  list.RemoveNotify(&b, &TReceiver::Other);    // none matches
  EXPECT_EQ(list.Count(), 2);
  list.NotifyAll();
  EXPECT_EQ(log, (std::vector<char>{'A', 'b'}));
}

TEST(SenderNotificationList, ReceiversMayChangeTheListWhileCalled) {
  struct Case {
    const char* what;
    // Gets the list and receivers a to d; only a, b and c are registered beforehand.
    std::function<void(TSenderNotificationList&, TReceiver&, TReceiver&, TReceiver&, TReceiver&)> arrange;
    std::vector<char> first, second;
  } cases[] = {
      {"b removes itself",
       [](auto& list, auto&, auto& b, auto&, auto&) {
         b.FOnCall = [&list, &b] { list.RemoveNotify(&b, &TReceiver::Changed); };
       },
       {'a', 'b', 'c'},
       {'a', 'c'}},
      {"a removes c before its turn",
       [](auto& list, auto& a, auto&, auto& c, auto&) {
         // A removal takes effect within the running round, so c is not called even in the first
         // one.
         a.FOnCall = [&list, &c] { list.RemoveNotify(&c, &TReceiver::Changed); };
       },
       {'a', 'b'},
       {'a', 'b'}},
      {"c removes a, already called",
       [](auto& list, auto& a, auto&, auto& c, auto&) {
         // Removing an entry that was already passed must not make the round skip or repeat
         // another.
         c.FOnCall = [&list, &a] { list.RemoveNotify(&a, &TReceiver::Changed); };
       },
       {'a', 'b', 'c'},
       {'b', 'c'}},
      {"a adds d, called from the next round on",
       [](auto& list, auto& a, auto&, auto&, auto& d) {
         a.FOnCall = [&list, &a, &d] {
           list.AddNotify(&d, &TReceiver::Changed);
           // Clears the action so that d is registered only once.
           a.FOnCall = nullptr;
         };
       },
       {'a', 'b', 'c'},
       {'a', 'b', 'c', 'd'}},
  };
  for (const auto& c : cases) {
    std::vector<char> log;
    TReceiver ra('a', &log), rb('b', &log), rc('c', &log), rd('d', &log);
    TSenderNotificationList list;
    for (TReceiver* r : {&ra, &rb, &rc}) list.AddNotify(r, &TReceiver::Changed);
    c.arrange(list, ra, rb, rc, rd);
    list.NotifyAll();
    EXPECT_EQ(log, c.first) << c.what;
    log.clear();
    // The second round shows the list as the first round's changes left it.
    list.NotifyAll();
    EXPECT_EQ(log, c.second) << c.what;
  }
}
