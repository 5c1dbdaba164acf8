import type { DeviceLogin } from "../../model/records";

/** The code of a device login being confirmed in the browser, with a way back to it or out. */
export function LoginBox({
  login,
  onOpen,
  onCancel,
}: {
  login: DeviceLogin;
  onOpen(): void;
  onCancel(): void;
}) {
  return (
    <div className="login">
      <div className="box login-box">
        <code className="user-code">{login.userCode}</code>
        <button type="button" className="link" onClick={onOpen}>
          Open browser
        </button>
        <button type="button" className="link" onClick={onCancel}>
          Cancel
        </button>
      </div>
      <p className="muted">Confirm this code in the browser window that just opened. Waiting for WorkOS…</p>
    </div>
  );
}
