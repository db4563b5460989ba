#include "tasklist-bridge/linux/akonadi/qt_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <clocale>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>

#include "protocol/channel.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {

QtThread::QtThread() {
  // Qt would take GLib's default main context for what it holds to be the
  // main thread, and the desktop's other store runs that context on a thread
  // of its own: the two loops would wait for each other. Qt's own loop shares
  // nothing. Set while the bridge starts, before it reads any request.
  const int set = setenv("QT_NO_GLIB", "1", 1);  // NOLINT(concurrency-mt-unsafe)
  if (set != 0) logLine("cannot set QT_NO_GLIB");
  std::promise<void> running;
  thread_ = std::thread([this, &running] {
    static int argc = 1;
    static char name[] = "tasklist-bridge";
    static char* argv[] = {name, nullptr};
    // Without this the loop ends as soon as no Akonadi job is alive, and
    // every later call waits for ever.
    QCoreApplication::setQuitLockEnabled(false);
    // Qt takes the user's locale for the whole process; the rest of the
    // bridge writes numbers and dates in the C locale. Only Qt's start changes
    // the locale, on this thread.
    const std::string locale = std::setlocale(LC_ALL, nullptr);  // NOLINT(concurrency-mt-unsafe)
    // Qt's and Akonadi's warnings, each labelled as its own (Akonadi's
    // categories are KDE PIM's, org.kde.pim.*).
    qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& message) {
          const bool akonadi =
              context.category && std::string_view(context.category).starts_with("org.kde.pim");
          logLine((akonadi ? "Akonadi: " : "Qt: ") + message.toStdString());
        });
    application_ = new QCoreApplication(argc, argv);
    std::setlocale(LC_ALL, locale.c_str());  // NOLINT(concurrency-mt-unsafe)
    QTimer::singleShot(0, application_, [&running] { running.set_value(); });
    application_->exec();
  });
  running.get_future().wait();
  // The loop runs until the process ends.
  thread_.detach();
}

void QtThread::run(const std::function<void()>& work) {
  if (QThread::currentThread() == application_->thread()) {
    work();
    return;
  }
  std::promise<void> done;
  QMetaObject::invokeMethod(
      application_,
      [&] {
        work();
        done.set_value();
      },
      Qt::QueuedConnection);
  done.get_future().wait();
}

}  // namespace tasklist
