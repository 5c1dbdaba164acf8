import { memo } from "react";
import logoDark from "../assets/logo-dark.svg";
import logo from "../assets/logo.svg";

export const Footer = memo(function Footer({ version }: { version: string | undefined }) {
  return (
    <footer className="footer">
      <picture>
        <source srcSet={logoDark} media="(prefers-color-scheme: dark)" />
        <img className="logo" src={logo} alt="Tessarin" width={20} height={20} />
      </picture>
      {version !== undefined && <span className="version">v{version}</span>}
    </footer>
  );
});
