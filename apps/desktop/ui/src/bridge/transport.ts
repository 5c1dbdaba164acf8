/** Receives every event the shell pushes: its name and its payload as JSON text. */
export type EventSink = (event: string, payload: string) => void;

/** How the bridge reaches the desktop shell. */
export interface Transport {
  /**
   * Sends one request (JSON text) and settles with the shell's reply as it arrived, which the
   * bridge then reads. Rejects only when the shell refuses the message itself.
   */
  post(request: string): Promise<unknown>;
  /** Routes the shell's pushed events to `sink` from now on. */
  setEventSink(sink: EventSink): void;
}
