/*
 * Checks the page side of the bridge by running short probe scripts against it in a DOM over a
 * fake host and comparing each probe's return value with expected JSON. A probe scripts the host's
 * answer through fake.messageReply or fake.fetchReply, then reads back what was sent from
 * fake.messages, fake.fetches or fake.consoleErrors. All probes go to run_bridge_probes in one
 * call, and its output array is matched to the cases by position, so the cases and their results
 * must stay in the same order.
 */
#include "host/webview/bridge_script.hh"

#include <gtest/gtest.h>

#include "tests/native/support/page_script.hh"

namespace {

// The page side of the bridge, run in a DOM over a fake host that answers as a probe tells it.
TEST(BridgeScript, TurnsHostRepliesAndDeliveriesIntoWhatThePageSees) {
  // One probe with its expectation; what is printed when the case fails, so it should say which
  // behaviour broke.
  struct Case {
    const char* what;
    // A function body that may await and must return the value to compare; it reaches the bridge
    // as host and the fake host as fake.
    const char* probe;
    // Parsed before comparing, so key order and spacing here do not matter.
    const char* seen;  // JSON of what the probe returns
  };
  // The scheme case shows the command percent-encoded into the URL path, 'plugin:fs|write_file'
  // becoming plugin%3Afs%7Cwrite_file; the channel case delivers indices 2, 0, 3, 1 and expects a,
  // b, c, d, while the message for unknown id 999 reaches no listener at all.
  const Case cases[] = {
      {"a script message reply resolves with its value",
       R"js(fake.messageReply = () => ({ ok: true, value: { tables: [1] } })
            const value = await host.invoke('plugin:store|get', { key: 'tables' })
            const [sent] = fake.messages
            return { value, cmd: sent.cmd, args: sent.args, key: sent.key })js",
       R"({"args":{"key":"tables"},"cmd":"plugin:store|get","key":"KEY","value":{"tables":[1]}})"},
      {"a refused script message rejects with the plain error text",
       R"js(fake.messageReply = () => ({ ok: false, error: 'Command x not allowed by ACL' })
            try { await host.invoke('x', {}) } catch (error) { return { type: typeof error, error } }
            return 'resolved')js",
       R"({"error":"Command x not allowed by ACL","type":"string"})"},
      {"a failed scheme request rejects with the reply's plain text",
       R"js(fake.fetchReply = () => ({ status: 400, body: 'failed to write: disk full' })
            try { await host.invoke('plugin:fs|write_file', new Uint8Array([1, 2]), { headers: { path: 'a' } }) }
            catch (error) { return { type: typeof error, error, url: fake.fetches[0].url } }
            return 'resolved')js",
       R"({"error":"failed to write: disk full","type":"string","url":"tilvex-ipc://localhost/plugin%3Afs%7Cwrite_file"})"},
      {"a scheme request that cannot reach the host rejects with plain text",
       R"js(fake.fetchReply = () => { throw new TypeError('Load failed') }
            try { await host.invoke('plugin:fs|read_file', {}, { headers: { path: 'a' } }) }
            catch (error) { return { type: typeof error, error } }
            return 'resolved')js",
       R"({"error":"Load failed","type":"string"})"},
      {"an empty scheme reply is null, any other is its JSON",
       R"js(const bodies = ['', '{"a":1}']
            const values = []
            for (const body of bodies) {
              fake.fetchReply = () => ({ status: 200, body })
              values.push(await host.invoke('plugin:fs|write_file', new Uint8Array([1])))
            }
            return values)js",
       R"([null,{"a":1}])"},
      {"channel messages are handed on in the host's numbering, whatever their arrival",
       R"js(const seen = []
            const channel = new host.Channel((message) => seen.push(message))
            const other = new host.Channel((message) => seen.push('other ' + message))
            const id = Number(channel.toJSON().split(':')[1])
            for (const [index, message] of [[2, 'c'], [0, 'a'], [3, 'd'], [1, 'b']]) host.__channel(id, index, message)
            host.__channel(999, 0, 'nobody')
            return { seen, ids: JSON.parse(JSON.stringify([channel, other])) })js",
       R"({"ids":["__CHANNEL__:1","__CHANNEL__:2"],"seen":["a","b","c","d"]})"},
      {"a channel listener that throws misses nothing that follows",
       R"js(const seen = []
            const channel = new host.Channel((message) => { if (message === 'a') throw new Error('bad message'); seen.push(message) })
            const id = Number(channel.toJSON().split(':')[1])
            host.__channel(id, 1, 'b')
            host.__channel(id, 0, 'a')
            host.__channel(id, 2, 'c')
            return { seen, errors: fake.consoleErrors })js",
       R"({"errors":["bad message"],"seen":["b","c"]})"},
      {"an event listener that throws does not keep the event from the others",
       R"js(const seen = []
            host.listen('log://log', () => { throw new Error('broken listener') })
            host.listen('log://log', (payload) => seen.push(payload))
            host.__event('log://log', { message: 'one' })
            host.__event('other', 1)
            return { seen, errors: fake.consoleErrors })js",
       R"({"errors":["broken listener"],"seen":[{"message":"one"}]})"},
      {"a listener that unsubscribed hears nothing more",
       R"js(const seen = []
            const stop = host.listen('e', (payload) => seen.push('first ' + payload))
            host.listen('e', (payload) => seen.push('second ' + payload))
            host.__event('e', 1)
            stop()
            host.__event('e', 2)
            return seen)js",
       R"(["first 1","second 1","second 2"])"},
  };
  // The second argument appears as the scheme of scheme request URLs and the fourth as the key
  // sent with every script message, as the first two cases expect.
  const std::string script = host::bridge_script("tilvex", "tilvex-ipc", "main", "KEY");
  std::vector<std::string> probes;
  for (const auto& c : cases) probes.push_back(c.probe);
  // One script serves every probe, and its output holds one parsed return value per probe.
  auto run = host::testing::run_bridge_probes(script, probes);
  // A run that cannot start reports why in unavailable, and the test is skipped rather than
  // failed.
  if (!run.unavailable.empty()) GTEST_SKIP() << run.unavailable;
  ASSERT_TRUE(run.error.empty()) << run.error;
  // Checked before indexing so a short output cannot be read past its end; the dump shows what did
  // come back.
  ASSERT_EQ(run.output.size(), probes.size()) << run.output.dump();
  // Comparing parsed JSON values makes the check independent of formatting in seen.
  for (std::size_t i = 0; i < probes.size(); ++i)
    EXPECT_EQ(run.output[i], nlohmann::json::parse(cases[i].seen)) << cases[i].what;
}

}  // namespace
