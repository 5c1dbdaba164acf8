import { useState } from "react";
import type { Commands } from "../../bridge";
import type { Dashboard } from "../../controller/use_dashboard";
import { subscriptionActive } from "../../model/billing";
import type { Profile } from "../../model/records";
import { NameForm } from "./name_form";
import { SignInButton, SignInCode } from "./sign_in_box";
import { SubscriptionLine } from "./subscription_line";

interface SectionProps {
  dashboard: Dashboard;
  commands: Commands;
}

/** Who is signed in, or the way to sign in; the user's subscription and the paid-team form. */
export function AccountSection({ dashboard, commands }: SectionProps) {
  const { snapshot, signIn, busy, errors } = dashboard;
  const user = snapshot?.account.user ?? null;
  return (
    <section className="section">
      <h2>Account</h2>
      {user !== null ? (
        <SignedIn user={user} dashboard={dashboard} commands={commands} />
      ) : signIn.login !== null ? (
        <SignInCode login={signIn.login} signIn={signIn} />
      ) : (
        <SignInButton signIn={signIn} busy={busy} />
      )}
      {errors.account && (
        <p className="error-line" role="alert">
          {errors.account}
        </p>
      )}
    </section>
  );
}

function SignedIn({ user, dashboard, commands }: SectionProps & { user: Profile }) {
  const { busy, run } = dashboard;
  const billing = user.billing ?? null;
  const active = subscriptionActive(billing);
  const [keepPersonal, setKeepPersonal] = useState(false);
  const converting = active && !keepPersonal;
  return (
    <>
      <div className="row">
        <span className="row-main">
          {user.name ?? user.email}
          {user.name !== null && <span className="muted">{` · ${user.email}`}</span>}
        </span>
        <button
          type="button"
          className="link"
          disabled={busy === "sign-out"}
          onClick={() => void run("account", "sign-out", () => commands.signOut())}
        >
          Sign out
        </button>
      </div>
      {billing !== null && (
        <SubscriptionLine
          label="Your subscription"
          billing={billing}
          disabled={busy !== null}
          onManage={() => void run("account", "individual-billing", () => commands.openBilling())}
        />
      )}
      {active && (
        <label className="check">
          <input
            type="checkbox"
            checked={keepPersonal}
            onChange={(event) => setKeepPersonal(event.target.checked)}
          />
          Keep my personal subscription too (billed separately)
        </label>
      )}
      <NameForm
        placeholder="New team name"
        submitLabel={converting ? "Convert to team…" : "Create paid team…"}
        disabled={busy !== null}
        onSubmit={(name) =>
          run("account", "team-checkout", () => commands.createTeam(name, converting))
        }
      />
      <p className="muted note">
        Team plans: US$6/month early bird, US$10/month standard. Covers all team workspaces;
        personal workspaces are separate.
        {converting
          ? " Unused paid individual time is credited at checkout. Your individual subscription ends after the team payment succeeds."
          : " Your team is created after payment."}
      </p>
    </>
  );
}
