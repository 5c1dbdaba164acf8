import type { EventSink, Transport } from "./transport";

export interface PostedRequest {
  command: string;
  args: unknown;
}

/** Answers a request the way the shell would: the reply value, or a thrown refusal. */
export type Responder = (request: PostedRequest) => unknown;

/** An in-memory shell for tests: records each request and pushes events on demand. */
export class FakeTransport implements Transport {
  readonly requests: PostedRequest[] = [];
  private sink: EventSink | undefined;

  constructor(private readonly respond: Responder = () => JSON.stringify({ result: null })) {}

  post(request: string): Promise<unknown> {
    const posted = JSON.parse(request) as PostedRequest;
    this.requests.push(posted);
    try {
      return Promise.resolve(this.respond(posted));
    } catch (refusal) {
      return Promise.reject(refusal);
    }
  }

  setEventSink(sink: EventSink): void {
    this.sink = sink;
  }

  /** Pushes an event as the shell does; the payload is JSON text. */
  emit(event: string, payload: string): void {
    if (!this.sink) throw new Error("No event sink was installed.");
    this.sink(event, payload);
  }
}
