Hello @FromName,

your message "@Subject" of @MsgDate has arrived at @MyAddr.

@Tearline
@Origin
