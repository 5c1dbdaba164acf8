import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app";
import "./style.css";

const root = document.getElementById("root");
if (!root) {
  throw new Error("tessarin desktop could not mount because #root is missing from index.html.");
}
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
