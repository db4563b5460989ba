// In-process cost of one value event: a notification from the central to its
// line written out (to /dev/null).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "dispatch/testing/manual_queue.h"
#include "notebook-bridge/notebook_bridge.h"
#include "notebook-bridge/notebook_constants.h"
#include "notebook-bridge/testing/fake_central.h"
#include "platform/linux/unique_fd.h"

namespace notebook {
namespace {

void valueEvent(benchmark::State& state) {
  nexil::ManualQueue queue;
  const nexil::UniqueFd devNull(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devNull.valid()) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  nexil::FdChannel out(devNull.get());
  auto owned = std::make_unique<FakeCentral>(queue, AdapterState::poweredOn);
  FakeCentral& central = *owned;
  FakePeripheral notebook;
  notebook.id = *Uuid::parse("1B2C3D4E-5F60-4172-8394-A5B6C7D8E901");
  notebook.name = "Huion Note";
  notebook.services = {
      {HUION_SERVICE,
       {fakeCharacteristic(CHR_DATA, property::NOTIFY), fakeCharacteristic(CHR_COMMAND, 0x04)}}};
  central.add(notebook);
  NotebookBridge bridge(queue, out, [&](CentralDelegate& delegate) {
    owned->attach(delegate);
    return std::move(owned);
  });
  bridge.handle("c", "connect", {{"peripheralId", notebook.id.text()}});
  queue.runReady();
  Characteristic data{"FFE0/FFE1", CHR_DATA, property::NOTIFY};
  Bytes value(20, 0xA5);
  for (auto _ : state) bridge.didUpdateValue(notebook.id, data, value, std::nullopt);
}
BENCHMARK(valueEvent);

// The floor under it: the one write(2) of a line of the same length, which a
// value event cannot do without (every event goes out at once).
void lineWriteAlone(benchmark::State& state) {
  const nexil::UniqueFd devNull(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devNull.valid()) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const std::string line =
      R"({"characteristic":"ffe1","event":"value","hex":"a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5"})"
      "\n";
  for (auto _ : state) benchmark::DoNotOptimize(write(devNull.get(), line.data(), line.size()));
}
BENCHMARK(lineWriteAlone);

}  // namespace
}  // namespace notebook

BENCHMARK_MAIN();
