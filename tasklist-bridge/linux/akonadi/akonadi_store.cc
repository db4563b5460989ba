#include "tasklist-bridge/linux/akonadi/akonadi_store.h"

#include <unistd.h>

#include <Akonadi/AgentInstance>
#include <Akonadi/AgentManager>
#include <Akonadi/Collection>
#include <Akonadi/CollectionColorAttribute>
#include <Akonadi/CollectionFetchJob>
#include <Akonadi/CollectionFetchScope>
#include <Akonadi/Item>
#include <Akonadi/ItemCreateJob>
#include <Akonadi/ItemDeleteJob>
#include <Akonadi/ItemFetchJob>
#include <Akonadi/ItemFetchScope>
#include <Akonadi/ItemModifyJob>
#include <Akonadi/Monitor>
#include <Akonadi/ServerManager>
#include <Akonadi/Session>
#include <QColor>
#include <QTimer>
#include <QUuid>
#include <algorithm>

#include "protocol/channel.h"
#include "protocol/utf8.h"
#include "tasklist-bridge/copy_move.h"
#include "tasklist-bridge/linux/ical/task_writes.h"
#include "tasklist-bridge/log_line.h"

namespace tasklist {
namespace {

using std::chrono::milliseconds;

// No request waits longer for the server: a server that stopped or hangs
// never answers, and the bridge's request must.
constexpr int ANSWER_MILLISECONDS = 15000;
// The pause before a server that did not answer is asked again, and before
// the parent is told of a failed read, for it to ask again.
constexpr int RETRY_MILLISECONDS = 1000;
constexpr const char* NOT_ANSWERING = "KDE's task store (Akonadi) does not answer.";
constexpr const char* NOT_RUNNING = "KDE's task store (Akonadi) is not running.";

std::string text(const QString& string) {
  return nexil::toValidUtf8(string.toStdString());
}

std::string text(const QByteArray& bytes) {
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::optional<std::vector<double>> colorOf(const Akonadi::Collection& collection) {
  const auto* attribute = collection.attribute<Akonadi::CollectionColorAttribute>();
  if (!attribute || !attribute->color().isValid()) return std::nullopt;
  const QColor color = attribute->color();
  return std::vector<double>{color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

AkonadiRights rightsOf(const Akonadi::Collection& collection) {
  using Akonadi::Collection;
  const auto rights = collection.rights();
  return {.changeItem = rights.testFlag(Collection::CanChangeItem),
          .createItem = rights.testFlag(Collection::CanCreateItem),
          .deleteItem = rights.testFlag(Collection::CanDeleteItem),
          .deleteCollection = rights.testFlag(Collection::CanDeleteCollection)};
}

Timestamp stampOf(const Akonadi::Item& item) {
  const QDateTime time = item.modificationTime();
  return time.isValid() ? Timestamp(milliseconds(time.toMSecsSinceEpoch())) : Timestamp{};
}

// A change of an item that only the resource's bookkeeping sees (its remote
// id and revision after it stored the item, flags, tags) does not change the
// task; a payload part does, and so does a change Akonadi does not itemise.
bool changesTask(const QSet<QByteArray>& parts) {
  if (parts.isEmpty()) return true;
  return std::any_of(parts.begin(), parts.end(),
                     [](const QByteArray& part) { return part.startsWith("PLD:"); });
}

ReminderList listOf(const Akonadi::Collection& collection) {
  ReminderList info;
  info.id = akonadiListId(collection.id());
  info.title = text(collection.displayName());
  info.color = colorOf(collection);
  const AkonadiRights rights = rightsOf(collection);
  info.allowsContentModifications = allowsContentModifications(rights);
  info.isImmutable = !rights.deleteCollection;
  const Akonadi::AgentInstance resource =
      Akonadi::AgentManager::self()->instance(collection.resource());
  info.source = Source{.type = akonadiSourceType(text(resource.type().identifier())),
                       .identifier = text(collection.resource()),
                       .title = resource.isValid() ? text(resource.name()) : info.title};
  return info;
}

}  // namespace

std::unique_ptr<AkonadiStore> AkonadiStore::connect(WallClock now) {
  std::unique_ptr<AkonadiStore> store(new AkonadiStore(std::move(now)));
  store->qt_.run([&] { store->watchServer(); });
  return store;
}

AkonadiStore::AkonadiStore(WallClock now) : now_(std::move(now)) {}

// The server's state is followed from D-Bus names alone, which starts
// nothing; the session and the monitor are made once it runs.
void AkonadiStore::watchServer() {
  context_ = new QObject();
  running_ = Akonadi::ServerManager::state() == Akonadi::ServerManager::Running;
  if (!running_) {
    logLine(std::string(NOT_RUNNING) + " Its lists are left out until it runs.");
  }
  QObject::connect(Akonadi::ServerManager::self(), &Akonadi::ServerManager::stateChanged, context_,
                   [this](Akonadi::ServerManager::State state) {
                     const bool running = state == Akonadi::ServerManager::Running;
                     if (running == running_) return;
                     running_ = running;
                     answering_ = true;  // a server that starts is asked afresh
                     logLine(running ? "KDE's task store (Akonadi) runs now."
                                     : "KDE's task store (Akonadi) stopped; its lists are "
                                       "left out until it runs again.");
                     listsChanged_ = true;
                     tell();
                   });
}

bool AkonadiStore::reachServer() {
  if (!running_) {
    lists_.clear();
    listsChanged_ = true;
    return false;
  }
  if (!session_) listen();
  return true;
}

// Changes by other clients, from now on: the lists and tasks there are now are
// read after this. Our own session's changes are not announced.
void AkonadiStore::listen() {
  // Its id tells our changes from other clients', also from another bridge's.
  session_ = new Akonadi::Session(
      QByteArray::fromStdString("nexil-tasklist-bridge-" + std::to_string(getpid())), context_);
  monitor_ = new Akonadi::Monitor(context_);
  monitor_->setMimeTypeMonitored(TODO_MIME_TYPE);
  monitor_->setCollectionMonitored(Akonadi::Collection::root());
  monitor_->ignoreSession(session_);
  // Only what marks a list for reading again; fetching more would raise the
  // items' revisions.
  monitor_->itemFetchScope().fetchFullPayload(false);
  monitor_->itemFetchScope().setFetchModificationTime(false);
  monitor_->itemFetchScope().setAncestorRetrieval(Akonadi::ItemFetchScope::Parent);
  using Akonadi::Collection;
  using Akonadi::Item;
  using Akonadi::Monitor;
  QObject::connect(
      monitor_, &Monitor::itemAdded, context_,
      [this](const Item& item, const Collection& in) { markStale(in.id(), item.id()); });
  QObject::connect(monitor_, &Monitor::itemChanged, context_,
                   [this](const Item& item, const QSet<QByteArray>& parts) {
                     if (changesTask(parts)) markStale(item.parentCollection().id(), item.id());
                   });
  QObject::connect(monitor_, &Monitor::itemRemoved, context_, [this](const Item& item) {
    markStale(item.parentCollection().id(), item.id());
  });
  QObject::connect(monitor_, &Monitor::itemMoved, context_,
                   [this](const Item& item, const Collection& from, const Collection& to) {
                     markStale(from.id(), item.id());
                     markStale(to.id(), item.id());
                   });
  // The monitor listens only some time after it is made (and again after the
  // server restarts): what changed before may have been read already, or
  // not been told, so everything is read anew.
  QObject::connect(monitor_, &Monitor::monitorReady, context_, [this] {
    listsChanged_ = true;
    for (auto& list : lists_) list->read = false;
    tell();
  });
  auto listsChanged = [this] {
    listsChanged_ = true;
    tell();
  };
  QObject::connect(monitor_, &Monitor::collectionAdded, context_, listsChanged);
  QObject::connect(monitor_, &Monitor::collectionRemoved, context_, listsChanged);
  QObject::connect(monitor_, qOverload<const Collection&>(&Monitor::collectionChanged), context_,
                   [this, listsChanged](const Collection& collection) {
                     // A resource's sync touches its collections often; only what
                     // the list shows counts.
                     TaskList* known = findList(akonadiListId(collection.id()));
                     if (!known || known->info != listOf(collection)) listsChanged();
                   });
  listsChanged_ = true;
}

void AkonadiStore::markStale(int64_t collection, int64_t item) {
  staleItems_[collection].insert(item);
  tell();
}

void AkonadiStore::tell() {
  if (onChange_) onChange_();
}

void AkonadiStore::tellLater() {
  if (tellPending_) return;
  tellPending_ = true;
  QTimer::singleShot(RETRY_MILLISECONDS, context_, [this] {
    tellPending_ = false;
    tell();
  });
}

// Runs the job to its end on this thread's loop; false with Akonadi's reason
// in `error` when it failed. A server that did not answer once is asked
// nothing (but the probe) until it answers again.
bool AkonadiStore::finish(KJob* job, std::string& error) {
  if (!answering_) {
    job->kill(KJob::Quietly);
    error = NOT_ANSWERING;
    return false;
  }
  QTimer::singleShot(ANSWER_MILLISECONDS, job, [job] { job->kill(KJob::EmitResult); });
  if (job->exec()) return true;
  if (job->error() != KJob::KilledJobError) {
    error = text(job->errorString());
    return false;
  }
  error = NOT_ANSWERING;
  answering_ = false;
  logLine(std::string(NOT_ANSWERING) + " Within " + std::to_string(ANSWER_MILLISECONDS / 1000) +
          " s; what was read from it is kept until it answers again.");
  probe();
  return false;
}

// Asks the server a small question, again a second after each failure, until
// it answers; then all is read anew and the parent told.
void AkonadiStore::probe() {
  if (!running_) return;  // it stopped: its start begins anew
  auto* job = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                              Akonadi::CollectionFetchJob::Base, session_);
  QTimer::singleShot(ANSWER_MILLISECONDS, job, [job] { job->kill(KJob::EmitResult); });
  QObject::connect(job, &KJob::result, context_, [this](KJob* done) {
    if (done->error() != 0) {
      QTimer::singleShot(RETRY_MILLISECONDS, context_, [this] { probe(); });
      return;
    }
    answering_ = true;
    logLine("KDE's task store (Akonadi) answers again.");
    listsChanged_ = true;
    for (auto& list : lists_) list->read = false;
    tell();
  });
}

// A read that failed is tried again at the next request; the parent is told
// so, unless the server does not answer (the probe tells when it does).
void AkonadiStore::readFailed(const std::string& what, const std::string& error) {
  if (!answering_) return;
  logLine("cannot read " + what + ": " + error);
  tellLater();
}

// The item as Akonadi holds it now, payload and all; false when it is gone
// or cannot be fetched (`error` says which: empty when gone).
bool AkonadiStore::fetchWhole(int64_t id, Akonadi::Item& item, std::string& error) {
  auto* job = new Akonadi::ItemFetchJob(Akonadi::Item(id), session_);
  job->fetchScope().fetchFullPayload(true);
  job->fetchScope().setAncestorRetrieval(Akonadi::ItemFetchScope::Parent);
  if (!finish(job, error)) {
    if (isAkonadiNotFound(error)) error.clear();
    return false;
  }
  if (job->items().isEmpty()) return false;
  item = job->items().first();
  return true;
}

void AkonadiStore::setChangeObserver(std::function<void()> onChange) {
  qt_.run([&] { onChange_ = std::move(onChange); });
}

void AkonadiStore::refresh() {
  qt_.run([&] { readChanges(); });
}

void AkonadiStore::readChanges() {
  if (!reachServer()) return;
  readLists();
  std::map<int64_t, std::set<int64_t>> stale;
  stale.swap(staleItems_);
  for (auto& list : lists_) {
    if (!list->read) {
      readTasks(*list);
    } else if (auto changed = stale.find(list->collection); changed != stale.end()) {
      for (int64_t item : changed->second) readTask(*list, item);
    }
  }
}

// Every collection of to-dos the user has enabled; a list already read keeps
// its tasks.
void AkonadiStore::readLists() {
  if (!listsChanged_) return;
  listsChanged_ = false;
  auto* job = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                              Akonadi::CollectionFetchJob::Recursive, session_);
  job->fetchScope().setContentMimeTypes({TODO_MIME_TYPE});
  job->fetchScope().setListFilter(Akonadi::CollectionFetchScope::Display);
  std::string error;
  if (!finish(job, error)) {
    listsChanged_ = true;
    readFailed("the lists of KDE's task store", error);
    return;
  }
  std::vector<std::unique_ptr<TaskList>> lists;
  for (const Akonadi::Collection& collection : job->collections()) {
    if (collection.isVirtual() || !collection.contentMimeTypes().contains(TODO_MIME_TYPE)) continue;
    auto known = std::find_if(lists_.begin(), lists_.end(), [&](const auto& list) {
      return list && list->collection == collection.id();
    });
    auto list = known != lists_.end() ? std::move(*known) : std::make_unique<TaskList>();
    list->collection = collection.id();
    list->info = listOf(collection);
    lists.push_back(std::move(list));
  }
  lists_ = std::move(lists);
}

void AkonadiStore::readTasks(TaskList& list) {
  list.read = true;
  auto* job = new Akonadi::ItemFetchJob(Akonadi::Collection(list.collection), session_);
  job->fetchScope().fetchFullPayload(true);
  std::string error;
  if (!finish(job, error)) {
    list.read = false;
    readFailed(list.info.title, error);
    return;
  }
  list.tasks.clear();
  for (const Akonadi::Item& item : job->items()) {
    if (item.mimeType() == TODO_MIME_TYPE) putTask(list, item);
  }
}

// Reads one task of the list again (after our own write, or when Akonadi
// tells it changed): gone, or moved to another list, it is no longer there.
void AkonadiStore::readTask(TaskList& list, int64_t id) {
  std::erase_if(list.tasks, [&](const Task& task) { return task.item == id; });
  Akonadi::Item item;
  std::string error;
  if (fetchWhole(id, item, error)) {
    if (item.parentCollection().id() == list.collection) putTask(list, item);
  } else if (!error.empty()) {
    list.read = false;
    readFailed("a task of " + list.info.title, error);
  }
}

// Reads one task again wherever it is now, in whichever list holds it; what
// cannot be read stays as it was.
void AkonadiStore::readItem(int64_t id) {
  Akonadi::Item item;
  std::string error;
  const bool found = fetchWhole(id, item, error);
  if (!error.empty()) {
    readFailed("a task", error);
    return;
  }
  for (auto& list : lists_) {
    std::erase_if(list->tasks, [&](const Task& task) { return task.item == id; });
    if (found && list->collection == item.parentCollection().id() &&
        item.mimeType() == TODO_MIME_TYPE) {
      putTask(*list, item);
    }
  }
}

void AkonadiStore::putTask(TaskList& list, const Akonadi::Item& item) {
  std::string payload = text(item.payloadData());
  auto parsed = parseTaskFile(payload);
  if (auto* why = std::get_if<std::string>(&parsed)) {
    logLine("skipping a task of " + list.info.title + ": " + *why);
    return;
  }
  auto task = std::make_shared<ParsedTask>(std::move(std::get<ParsedTask>(parsed)));
  for (const auto& what : task->unreadable) {
    logLine("a task of " + list.info.title +
            ": left out what libical cannot read: " + nexil::toValidUtf8(what));
  }
  const std::string id = akonadiReminderId(item.id());
  task->reminder.id = id;
  task->reminder.calendarId = list.info.id;
  task->reminder.lastModified = stamps_.stampFor(id, payload, stampOf(item));
  list.tasks.push_back({item.id(), std::move(payload), std::move(task)});
}

AkonadiStore::TaskList* AkonadiStore::findList(const std::string& id) {
  for (auto& list : lists_) {
    if (list->info.id == id) return list.get();
  }
  return nullptr;
}

std::pair<AkonadiStore::TaskList*, const AkonadiStore::Task*> AkonadiStore::findTask(
    const std::string& id) {
  for (auto& list : lists_) {
    for (const auto& task : list->tasks) {
      if (task.parsed->reminder.id == id) return {list.get(), &task};
    }
  }
  return {nullptr, nullptr};
}

std::vector<ReminderList> AkonadiStore::lists() {
  std::vector<ReminderList> infos;
  qt_.run([&] {
    // The collections are asked for at each listing (a few milliseconds): a
    // resource's new collection is not always told to a monitor that started
    // listening while the resource was still making it.
    listsChanged_ = true;
    readChanges();
    for (const auto& list : lists_) infos.push_back(list->info);
  });
  return infos;
}

std::optional<Reminder> AkonadiStore::reminder(const std::string& id) {
  const std::optional<int64_t> item = akonadiItemOf(id);
  if (!item) return std::nullopt;
  std::optional<Reminder> found;
  qt_.run([&] {
    readChanges();
    // Fetched afresh: Akonadi tells other clients' changes some 50 ms late,
    // and what is read before a change is judged must be what it is now; a
    // task another client made a moment ago is not known yet at all.
    readItem(*item);
    if (auto [list, fresh] = findTask(id); fresh) found = fresh->parsed->reminder;
  });
  return found;
}

void AkonadiStore::fetchReminders(const std::optional<std::vector<std::string>>& listIds,
                                  FetchCallback done) {
  std::vector<SharedReminder> found;
  qt_.run([&] {
    readChanges();
    for (const auto& list : lists_) {
      if (listIds && std::count(listIds->begin(), listIds->end(), list->info.id) == 0) continue;
      for (const auto& task : list->tasks) {
        found.emplace_back(task.parsed, &task.parsed->reminder);  // shared, not copied
      }
    }
  });
  done(std::make_shared<SharedReminders>(std::move(found)));
}

// The item, fetched whole, must still hold the text the change was made
// from; its revision now is what a modify sends.
Status AkonadiStore::stillAsRead(const Task& task, int& revision) {
  Akonadi::Item item;
  std::string error;
  if (!fetchWhole(task.item, item, error)) {
    return error.empty() ? Status::notFound("The reminder no longer exists.")
                         : Status::failed("Could not read the reminder: " + error);
  }
  if (text(item.payloadData()) != task.text) {
    return Status::conflict("Another program changed the reminder meanwhile; read it again.");
  }
  revision = item.revision();
  return {};
}

// The task is read again at once, so that reading again after the refusal
// sees the change, whenever Akonadi's notification about it comes.
Status AkonadiStore::changedMeanwhile(TaskList& list, int64_t item) {
  readTask(list, item);
  return Status::conflict("Another program changed the reminder meanwhile; read it again.");
}

Status AkonadiStore::createTask(TaskList& list, const std::string& fullText, int64_t& id) {
  Akonadi::Item item(TODO_MIME_TYPE);
  item.setPayloadFromData(QByteArray::fromStdString(fullText));
  auto* job = new Akonadi::ItemCreateJob(item, Akonadi::Collection(list.collection), session_);
  std::string error;
  if (!finish(job, error)) return Status::failed("Could not save the reminder: " + error);
  id = job->item().id();
  return {};
}

// A modify that names the revision it was made from: Akonadi refuses it when
// the item changed since, and then the store says conflict.
Status AkonadiStore::modifyTask(int64_t id, int revision, const std::string& fullText) {
  Akonadi::Item item(id);
  item.setMimeType(TODO_MIME_TYPE);
  item.setRevision(revision);
  item.setPayloadFromData(QByteArray::fromStdString(fullText));
  auto* job = new Akonadi::ItemModifyJob(item, session_);
  job->disableAutomaticConflictHandling();  // else it would show a dialog
  std::string error;
  if (finish(job, error)) return {};
  if (isAkonadiConflict(error)) {
    return Status::conflict("Another program changed the reminder meanwhile; read it again.");
  }
  return Status::failed("Could not save the reminder: " + error);
}

Status AkonadiStore::removeTask(int64_t id) {
  auto* job = new Akonadi::ItemDeleteJob(Akonadi::Item(id), session_);
  std::string error;
  if (finish(job, error)) return {};
  if (isAkonadiNotFound(error)) return {};
  return Status::failed("Could not remove the reminder: " + error);
}

Status AkonadiStore::save(Reminder& reminder) {
  Status status;
  qt_.run([&] { status = saveOnThread(reminder); });
  return status;
}

Status AkonadiStore::saveOnThread(Reminder& reminder) {
  readChanges();
  if (!running_) return Status::failed(NOT_RUNNING);
  TaskList* list = reminder.calendarId ? findList(*reminder.calendarId) : nullptr;
  if (!list) return Status::notFound("The reminder's list no longer exists.");
  if (Status s = refuseIfReadOnly(list->info); !s.ok()) return s;
  Timestamp time = now_();

  int64_t saved = 0;
  if (reminder.id.empty()) {
    const std::string uid = text(QUuid::createUuid().toString(QUuid::WithoutBraces));
    std::string fullText;
    if (Status s = newTaskWrite(reminder, uid, time, fullText); !s.ok()) return s;
    if (Status s = createTask(*list, fullText, saved); !s.ok()) return s;
  } else {
    auto [from, task] = findTask(reminder.id);
    if (!task) return Status::notFound("The reminder no longer exists.");
    if (Status s = refuseIfReadOnly(from->info); !s.ok()) return s;
    std::string updated;
    if (Status s = changedTaskWrite(reminder, task->text, *task->parsed, time, "The task", updated);
        !s.ok()) {
      return s;
    }
    const int64_t item = task->item;  // `task` goes with the next read of the list
    int revision = 0;
    if (Status s = stillAsRead(*task, revision); !s.ok()) {
      return s.code() == Status::Code::conflict ? changedMeanwhile(*from, item) : s;
    }
    if (from == list) {
      if (Status s = modifyTask(item, revision, updated); !s.ok()) {
        readTask(*list, item);
        return s;
      }
      saved = item;
    } else {
      TaskList& old = *from;  // a structured binding, which clang 14's lambdas cannot take
      Status moved = moveByCopy({.copy = [&] { return createTask(*list, updated, saved); },
                                 .removeOriginal = [&] { return removeTask(item); },
                                 .removeCopy = [&] { return removeTask(saved); },
                                 .newPlace = list->info.title,
                                 .oldPlace = old.info.title});
      readTask(old, item);
      if (!moved.ok()) {
        if (saved) readTask(*list, saved);
        return moved;
      }
    }
  }
  readTask(*list, saved);
  auto [to, written] = findTask(akonadiReminderId(saved));
  if (!written) return Status::failed("The saved reminder could not be read back.");
  reminder = written->parsed->reminder;
  return {};
}

Status AkonadiStore::remove(const Reminder& reminder) {
  Status status;
  qt_.run([&] { status = removeOnThread(reminder); });
  return status;
}

// Akonadi removes an item whatever its revision: the store looks first.
Status AkonadiStore::removeOnThread(const Reminder& reminder) {
  readChanges();
  if (!running_) return Status::failed(NOT_RUNNING);
  auto [list, task] = findTask(reminder.id);
  if (!task) return {};
  if (Status s = refuseIfReadOnly(list->info); !s.ok()) return s;
  const int64_t item = task->item;
  int revision = 0;
  if (Status s = stillAsRead(*task, revision); !s.ok()) {
    if (s.code() == Status::Code::notFound) {
      readTask(*list, item);
      return {};
    }
    return s.code() == Status::Code::conflict ? changedMeanwhile(*list, item) : s;
  }
  if (Status s = removeTask(item); !s.ok()) return s;
  readTask(*list, item);
  return {};
}

}  // namespace tasklist
