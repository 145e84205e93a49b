"""What a call came to, in a form two calls can be compared by: the answer's
code, message and payload, or the exception's kind and message."""


def outcome(call):
    try:
        r = call()
    except Exception as e:  # the kind and the message are what is compared
        return ("raised", type(e), str(e))
    return ("returned", r.RetCode, r.RetMsg, repr(r.RetData))
