// What reading a streamed model reply costs: parsing per event, a whole 2,000-event reply over
// loopback HTTP against the bare transfer of the same bytes, and the memory a flood of one line
// takes before the reply is stopped.
#include "llm/OpenAICompatibleProvider.h"
#include "llm/ToolCallAccumulator.h"
#include "wire/StreamChunk.h"

#include "support/FakeModelServer.h"
#include "support/ProcessMemory.h"
#include "support/ThreadedModelPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoroNetworkReply>
#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <thread>

using namespace wobblefen;
using wobblefen::test::FakeModelServer;
using wobblefen::test::ScriptedResponse;
using wobblefen::test::SseTranscript;

namespace {

constexpr int kEvents = 2000;

// A reply of `events` text deltas of a few words each, with usage and "[DONE]", written in
// writes of 50 events.
SseTranscript textReply(int events) {
    SseTranscript transcript;
    for (int i = 0; i < events; ++i) {
        if (i > 0 && i % 50 == 0)
            transcript.pause(0);
        transcript.text(QStringLiteral(" token %1 of the reply").arg(i));
    }
    return transcript.usage(1200, events).done();
}

QByteArray bodyOf(const SseTranscript& transcript) {
    QByteArray body;
    for (const auto& step : transcript.steps())
        body += step.bytes;
    return body;
}

// Splitting, recognising and decoding lines and turning them into events, without the network.
void parseEvents(benchmark::State& state, const QByteArray& body, int events) {
    for (auto _ : state) {
        EventStream<LLMStreamEvent> stream;
        ToolCallAccumulator calls;
        LineSplitter lines;
        lines.append(body);
        while (std::optional<QByteArray> line = lines.nextLine()) {
            const auto payload = serverSentEventData(*line);
            if (!payload || *payload == "[DONE]")
                continue;
            const auto chunk = StreamChunk::decode(*payload);
            if (!chunk || !chunk->choices)
                continue;
            for (const StreamChunk::Choice& choice : *chunk->choices) {
                if (choice.delta && choice.delta->content && !choice.delta->content->isEmpty())
                    stream.push(LLMStreamEvent::token(*choice.delta->content));
                if (choice.delta && choice.delta->toolCalls) {
                    for (qsizetype i = 0; i < choice.delta->toolCalls->size(); ++i)
                        calls.add(choice.delta->toolCalls->at(i), i);
                }
            }
        }
        benchmark::DoNotOptimize(calls.complete());
    }
    state.SetItemsProcessed(state.iterations() * events);
    state.SetBytesProcessed(state.iterations() * body.size());
}

void BM_ParseTextEvents(benchmark::State& state) {
    parseEvents(state, bodyOf(textReply(kEvents)), kEvents + 1);
}
BENCHMARK(BM_ParseTextEvents)->Unit(benchmark::kMicrosecond);

void BM_ParseToolCallFragments(benchmark::State& state) {
    SseTranscript transcript;
    transcript.toolCalls(
        {{0, QStringLiteral("call_a"), QStringLiteral("memory_search"), QStringLiteral("{")}});
    for (int i = 1; i < kEvents; ++i)
        transcript.toolCalls({{0, std::nullopt, std::nullopt, QStringLiteral("\"k%1\":%1,").arg(i)}});
    parseEvents(state, bodyOf(transcript.done()), kEvents);
}
BENCHMARK(BM_ParseToolCallFragments)->Unit(benchmark::kMicrosecond);

QCoro::Task<int> consume(EventStream<LLMStreamEvent> stream) {
    int events = 0;
    while (co_await stream.next())
        ++events;
    co_return events;
}

QCoro::Task<qsizetype> fetchRaw(QNetworkAccessManager* network, QUrl url) {
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    std::unique_ptr<QNetworkReply> reply(network->post(request, QByteArray("{}")));
    qsizetype bytes = 0;
    for (;;) {
        bytes += reply->readAll().size();
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        co_await qCoro(reply.get()).waitForReadyRead(-1);
    }
    co_return bytes;
}

// The whole client: request, status, streamed reading and events to a consumer.
void BM_Stream2000EventsOverLoopback(benchmark::State& state) {
    FakeModelServer server;
    QNetworkAccessManager network;
    const SseTranscript reply = textReply(kEvents);
    server.http().setHandler([&](const auto&) { return reply.response(); });
    const LLMConfiguration configuration{.providerName = QStringLiteral("bench"),
                                         .baseURL = server.baseURL(),
                                         .modelID = QStringLiteral("m"),
                                         .apiKey = QStringLiteral("k"),
                                         .includeStreamUsage = true};
    OpenAICompatibleProvider provider(configuration, &network);
    const QList<LLMMessage> ask{LLMMessage{LLMMessage::Role::user, QStringLiteral("go")}};
    for (auto _ : state) {
        const int events =
            QCoro::waitFor(consume(provider.streamChat(ask, 4096, 0.5, LLMResponseFormat::text())));
        if (events != kEvents + 2)
            state.SkipWithError("unexpected event count");
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Stream2000EventsOverLoopback)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same bytes fetched and thrown away: the transfer that any client pays.
void BM_RawTransferOfTheSameReply(benchmark::State& state) {
    FakeModelServer server;
    QNetworkAccessManager network;
    const SseTranscript reply = textReply(kEvents);
    server.http().setHandler([&](const auto&) { return reply.response(); });
    const QUrl url = server.baseURL();
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(fetchRaw(&network, url)));
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_RawTransferOfTheSameReply)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Reads a stream to its end; false when it failed.
QCoro::Task<bool> drain(EventStream<LLMStreamEvent> stream) {
    bool ended = true;
    try {
        while (co_await stream.next()) {
        }
    } catch (...) {
        ended = false;
    }
    co_return ended;
}

// A service at loopback speed sends one "data:" line of 400 MiB while the event loop is busy for a
// second after the request: the peak of resident memory above what it was before the request.
void BM_FloodOfOneLineAtLoopbackSpeed(benchmark::State& state) {
    using Peer = wobblefen::test::ThreadedModelPeer;
    constexpr qint64 kMiB = 1024 * 1024;
    const auto framing = Peer::Framing(state.range(0));
    QNetworkAccessManager network;
    const QList<LLMMessage> ask{LLMMessage{LLMMessage::Role::user, QStringLiteral("go")}};
    double peak = 0;
    for (auto _ : state) {
        Peer peer(Peer::Transport::plain,
                  Peer::Answer{.body = "data: {\"choices\":[{\"delta\":{\"content\":\"",
                               .repeated = QByteArray(kMiB, 'a'),
                               .repeat = 400,
                               .framing = framing});
        const LLMConfiguration configuration{.providerName = QStringLiteral("bench"),
                                             .baseURL = peer.baseURL(),
                                             .modelID = QStringLiteral("m"),
                                             .apiKey = QStringLiteral("k"),
                                             .includeStreamUsage = true};
        OpenAICompatibleProvider provider(configuration, &network);
        wobblefen::test::resetPeakResident();
        const qint64 before = wobblefen::test::processMemoryBytes("VmRSS:");
        EventStream<LLMStreamEvent> stream = provider.streamChat(ask, 4096, 0.5, LLMResponseFormat::text());
        while (peer.requestCount() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (QCoro::waitFor(drain(stream)))
            state.SkipWithError("the flood was taken whole");
        peak = std::max(peak, double(wobblefen::test::processMemoryBytes("VmHWM:") - before) / kMiB);
    }
    state.counters["peak_growth_MiB"] = peak;
}
BENCHMARK(BM_FloodOfOneLineAtLoopbackSpeed)
    ->Arg(int(wobblefen::test::ThreadedModelPeer::Framing::contentLength))
    ->Arg(int(wobblefen::test::ThreadedModelPeer::Framing::chunked))
    ->Arg(int(wobblefen::test::ThreadedModelPeer::Framing::closeDelimited))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
