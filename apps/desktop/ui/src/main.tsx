import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { pageCommands } from "./bridge";
import { App } from "./frame/app";
import { forwardPageErrors, renderErrorHandlers, type SendRecord } from "./page_errors";
import "./style.css";

// A record that cannot be sent is dropped: there is nowhere else to report it.
const send: SendRecord = (record) => void pageCommands.log(record).catch(() => {});
forwardPageErrors(window, send);

const root = document.getElementById("root");
if (!root) {
  throw new Error("tessarin desktop could not mount because #root is missing from index.html.");
}
createRoot(root, renderErrorHandlers(send)).render(
  <StrictMode>
    <App commands={pageCommands} />
  </StrictMode>,
);
