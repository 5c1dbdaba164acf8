import type { SignIn } from "../../controller/sign_in";
import type { DeviceLogin } from "../../model/records";

interface SignInCodeProps {
  login: DeviceLogin;
  signIn: SignIn;
  /** Opens the verification page again; by default at once, outside the action runner. */
  onOpen?: () => void;
}

/** The code the user confirms in the browser, while the page polls for the outcome. */
export function SignInCode({ login, signIn, onOpen = () => void signIn.openPage() }: SignInCodeProps) {
  return (
    <>
      <div className="box sign-in-box">
        <span className="sign-in-code mono">{login.userCode}</span>
        <button type="button" className="link" onClick={onOpen}>
          Open browser
        </button>
        <button type="button" className="link" onClick={() => void signIn.cancel()}>
          Cancel
        </button>
      </div>
      <p className="muted">
        Confirm this code in the browser window that just opened. Waiting for WorkOS…
      </p>
    </>
  );
}

/** The way in for a signed-out user: starts a device sign-in. */
export function SignInButton({ signIn, busy }: { signIn: SignIn; busy: string | null }) {
  const contacting = busy === "sign-in";
  return (
    <p className="sign-in-start">
      <button
        type="button"
        className="button wide"
        disabled={contacting}
        onClick={() => void signIn.start()}
      >
        {contacting ? "Contacting WorkOS…" : "Sign in"}
      </button>
      <span className="muted">opens your browser</span>
    </p>
  );
}
