// Runs in the page's own world while clicks are confirmed: notes, for each fetch
// and XMLHttpRequest the page makes, that it was asked for and what came back (the HTTP status,
// 0 for no answer at all: refused, timed out, aborted; 'opaque' for an answer a page may not
// read). Each note is an event 'dravik-answer' on the document, with
// '<status> <address>' as its detail, which the program's own script world hears. Nothing
// else of the page's requests changes. Installed once a document, in the page and in frames of
// the same site. (A CustomEvent's text detail reaches the other world; an ErrorEvent does not.)
// It is put into every document as it is made, before the page's own scripts, so that a page
// that keeps fetch for itself keeps ours; and into the document shown when the option is turned
// on. A request sent on to a web page is noted 'moved'.
(function () {
    function hook(win) {
        try {
            if (!win || !win.document || Object.prototype.hasOwnProperty.call(win, '__dravikAnswers'))
                return;
            Object.defineProperty(win, '__dravikAnswers', { value: true });
        } catch (e) {
            return; // a frame of another site
        }
        function note(address, status) {
            try {
                var absolute = new win.URL(String(address), win.document.baseURI).href;
                win.document.dispatchEvent(
                    new win.CustomEvent('dravik-answer', { detail: status + ' ' + absolute }));
            } catch (e) {
            }
        }
        // A request the site sent on to a web page (its login, as a rule) rather than answering.
        function movedToAPage(redirected, type) {
            return !!redirected && /text\/html/i.test(type || '');
        }
        var fetch = win.fetch;
        if (typeof fetch === 'function') {
            win.fetch = function (input) {
                var address = input && typeof input === 'object' && 'url' in input ? input.url : input;
                note(address, 'asked');
                var answer = fetch.apply(this, arguments);
                answer.then(function (response) {
                    note(address, response.type === 'opaque' ? 'opaque'
                            : movedToAPage(response.redirected, response.headers.get('content-type'))
                            ? 'moved' : response.status);
                }, function () {
                    note(address, 0);
                });
                return answer;
            };
        }
        var Request = win.XMLHttpRequest && win.XMLHttpRequest.prototype;
        if (Request) {
            var open = Request.open, send = Request.send, addresses = new WeakMap();
            Request.open = function (method, address) {
                addresses.set(this, address);
                return open.apply(this, arguments);
            };
            Request.send = function () {
                var request = this, address = addresses.get(this);
                note(address, 'asked');
                request.addEventListener('loadend', function () {
                    var moved = false;
                    try {
                        moved = movedToAPage(request.responseURL
                                && request.responseURL !== new win.URL(String(address),
                                    win.document.baseURI).href,
                            request.getResponseHeader('content-type'));
                    } catch (e) {
                    }
                    note(address, moved ? 'moved' : request.status);
                });
                return send.apply(this, arguments);
            };
        }
    }
    hook(window);
    for (var i = 0; i < window.frames.length; ++i)
        hook(window.frames[i]);
})();
