// A Qt event loop on a thread of its own, for a module in a program that is
// not a Qt program: Akonadi's client library answers only through a running
// Qt loop, and Qt's objects must be used on the thread that made them.
//
// One per process (Qt allows one application object), never ended: Qt cannot
// be started again once its application object is gone.
#pragma once

#include <functional>
#include <thread>

class QCoreApplication;

namespace tasklist {

class QtThread {
 public:
  // Starts the thread and returns once its loop runs.
  QtThread();
  QtThread(const QtThread&) = delete;
  QtThread& operator=(const QtThread&) = delete;

  // Runs `work` on the loop's thread and waits for it; on that thread itself,
  // runs it at once.
  void run(const std::function<void()>& work);

 private:
  std::thread thread_;
  QCoreApplication* application_ = nullptr;
};

}  // namespace tasklist
