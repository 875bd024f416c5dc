#!/usr/bin/env python3
"""A TLS server that answers with exactly the bytes it is given, to test how an HTTPS client
copes with broken, cut, slow and hostile answers.

It binds 127.0.0.1 on a free port and prints "PORT <n>" on its standard output once it listens.
Each connection is served on a thread of its own:
  1. the TLS handshake (unless --plain), recording the server name the client sent (--sni-record);
  2. the request head is read up to its empty line and appended to --record, byte for byte
     (without TLS: whatever the first read brings, since a TLS client's hello has no empty line);
  3. the answer of that connection is sent: the k-th --answer file for the k-th connection, the
     last one for every later connection; in blocks of --block-size bytes with --block-delay
     seconds before each block after the first, or all at once;
  4. the connection ends as --ending says: "clean" (TLS close_notify, then close), "abrupt" (close
     without close_notify), "reset" (TCP reset) or "keep" (stay open until the client closes).
It runs until it is killed.
"""
import argparse
import os
import socket
import ssl
import struct
import sys
import threading
import time

lock = threading.Lock()
connections = 0


def append(path, data):
    if not path:
        return
    with lock:
        with open(path, "ab") as f:
            f.write(data)


def read_request_head(conn, once):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536 and not (once and data):
        try:
            piece = conn.recv(65536)
        except (OSError, ssl.SSLError):
            break
        if not piece:
            break
        data += piece
    return data


def send_answer(conn, answer, block_size, block_delay):
    if block_size <= 0:
        conn.sendall(answer)
        return
    for start in range(0, len(answer), block_size):
        if start > 0 and block_delay > 0:
            time.sleep(block_delay)
        conn.sendall(answer[start:start + block_size])


def end_connection(conn, raw, ending):
    if ending == "reset":
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raw.close()
        return
    if ending == "keep":
        try:
            while conn.recv(65536):
                pass
        except (OSError, ssl.SSLError):
            pass
    if ending == "clean" and isinstance(conn, ssl.SSLSocket):
        try:
            conn.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass
    try:
        raw.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    raw.close()


def serve(raw, context, options, answers):
    global connections
    with lock:
        index = connections
        connections += 1
    answer = answers[min(index, len(answers) - 1)] if answers else b""
    conn = raw
    try:
        if context is not None:
            conn = context.wrap_socket(raw, server_side=True)
        head = read_request_head(conn, context is None)
        append(options.record, head)
        send_answer(conn, answer, options.block_size, options.block_delay)
        end_connection(conn, raw, options.ending)
    except (OSError, ssl.SSLError):
        raw.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--answer", action="append", default=[])
    parser.add_argument("--ending", choices=["clean", "abrupt", "reset", "keep"], default="clean")
    parser.add_argument("--block-size", type=int, default=0)
    parser.add_argument("--block-delay", type=float, default=0.0)
    parser.add_argument("--record")
    parser.add_argument("--sni-record")
    options = parser.parse_args()

    answers = []
    for path in options.answer:
        with open(path, "rb") as f:
            answers.append(f.read())

    context = None
    if not options.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)

        def record_name(sock, name, ctx):
            append(options.sni_record, ((name or "-") + "\n").encode())

        context.sni_callback = record_name

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    sys.stdout.write("PORT %d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(raw, context, options, answers), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        os._exit(0)
