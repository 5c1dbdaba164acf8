import type { DesktopSnapshot } from "../model/records";
import signedInJson from "../../check/fixtures/signed_in.json";
import signedOutJson from "../../check/fixtures/signed_out.json";

// The browser check serves the same files, so both test the page against one shape.
export const signedIn = (): DesktopSnapshot => structuredClone(signedInJson) as DesktopSnapshot;
export const signedOut = (): DesktopSnapshot => structuredClone(signedOutJson) as DesktopSnapshot;
