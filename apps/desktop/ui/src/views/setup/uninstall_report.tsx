import { useState } from "react";
import type { Commands } from "../../bridge";
import { errorText } from "../../error_text";
import type { UninstallReport } from "../../model/records";

/** What a clean uninstall removed and kept; from here the user can only quit. */
export function UninstallReportView({ report, commands }: { report: UninstallReport; commands: Commands }) {
  const [quitError, setQuitError] = useState<string | null>(null);
  const quit = () => {
    setQuitError(null);
    commands.quitAfterUninstall().catch((error: unknown) => setQuitError(`Could not quit: ${errorText(error)}`));
  };
  return (
    <section className="section report">
      <h1>Uninstall report</h1>
      <p>
        Local cleanup finished. Review any warnings and preserved files before quitting. Removal of the
        desktop application completes after exit.
      </p>
      {report.warnings.map((warning, index) => (
        <p key={index} className="error-line">
          {warning}
        </p>
      ))}
      <Paths heading="Removed" paths={report.removed} />
      <Paths heading="Preserved" paths={report.preserved} />
      <button type="button" className="button" onClick={quit}>
        Quit tessarin
      </button>
      {quitError && <p className="error-line">{quitError}</p>}
    </section>
  );
}

function Paths({ heading, paths }: { heading: string; paths: string[] }) {
  return (
    <>
      <h2>{heading}</h2>
      {paths.length === 0 ? (
        <p>None.</p>
      ) : (
        <ul className="paths">
          {paths.map((path, index) => (
            <li key={index} className="mono">
              {path}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
