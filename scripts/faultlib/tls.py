"""The TLS cases: a test authority and certificates made with openssl, and the server side of
each case with the option the client gets."""

import ssl
import subprocess


def make_certificates(folder):
    """A test authority, a certificate it signed for another host name, and one signed by an
    authority nobody trusts; with openssl."""
    folder.mkdir(parents=True, exist_ok=True)

    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Faults Test Authority")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "wrong.key", "-out", "wrong.csr",
        "-subj", "/CN=wrong.example")
    (folder / "wrong.ext").write_text("subjectAltName=DNS:wrong.example\n")
    run("x509", "-req", "-in", "wrong.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "wrong.pem", "-days", "2", "-extfile", "wrong.ext")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out",
        "self.pem", "-days", "2", "-subj", "/CN=localhost", "-addext",
        "subjectAltName=DNS:localhost,IP:127.0.0.1")
    return folder


def server_side(kind, certs):
    """(server context or None, client options) of a case's `kind` of TLS: None (plain HTTP),
    "wrong-host" (the client trusts the test authority, whose certificate names another host)
    or "unknown-authority" (a certificate of its own)."""
    if kind is None:
        return None, []
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if kind == "wrong-host":
        context.load_cert_chain(certs / "wrong.pem", certs / "wrong.key")
        return context, [f"--ca-file={certs / 'ca.pem'}"]
    if kind == "unknown-authority":
        context.load_cert_chain(certs / "self.pem", certs / "self.key")
        return context, []
    raise ValueError(f"no such kind of TLS case: {kind}")
