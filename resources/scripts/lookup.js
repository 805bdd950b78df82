// Runs in the program's own script world, which the page's scripts can neither see nor change:
// document.querySelector and the like are this world's, whatever the page did to its own.
// Called with args = { key, attempt: 'A' | 'B' | 'AB', deadline, mode, x, y, confirm, mouse,
// successText } and `state`, which lives as long as the document and is kept in a closure: names
// the page gives its elements show up as globals of every world, so nothing of ours is looked up
// by a global name.
// - mode 'click': finds the element by the attempt's rules and clicks it: 'clicked', 'none',
//   'late'. With attempt 'AB' the answer names the attempt that ended it ('clicked:A', 'none:B'),
//   and 'none:login' tells that the page shows a password field instead. With `mouse` it does not
//   click: it brings the element into view and answers 'point:A:x:y', the centre in the page's
//   view, or 'covered:A' when another element lies over that point. With `confirm` it starts
//   watching the document for what the click changes;
// - mode 'unwatch': stops watching the document: 'unwatched';
// - mode 'effect': what the document did since the click: 'effect:' and two digits, whether it
//   changed and whether the success text appeared, then '|' and the answers to the page's own
//   requests since the click as the page's world noted them (answers.js), a JSON list of
//   '<status> <address>'. A document that was not watched is a new one: changed, and the text
//   appeared if it is on it;
// - mode 'show': outlines what the next refresh would click: 'shown' or 'none';
// - mode 'look': whether the page shows what the next refresh would click ('button'), a login
//   form in its place ('login'), or neither ('none'); it changes nothing on the page;
// - mode 'login': the login form of the page's own document, never of a frame: 'form:user' (one
//   visible password field on the page and a field for the name before it), 'form:nouser',
//   'none' (also for two such fields), 'elsewhere' when the form or its buttons send to another
//   origin, or 'check:<word>' when the page asks for a check meant for a human (args.marks); the
//   fields are kept in `state` for the modes that follow; ':foreign' follows when the page holds
//   a frame of another origin, which could take the focus between a look and a key;
// - mode 'insert': inserts args.text into the kept field args.field if it has the focus, in one
//   step that no other script runs within, as typing does (trusted input events):
//   'focused:<length of its value>' or 'lost';
// - mode 'focus': focuses the kept field args.field ('user' or 'password') and selects its text;
//   with args.check it only looks: 'focused:<length of its value>', or 'lost' when it is gone,
//   hidden, or another element has the focus;
// - mode 'after': what the page shows after the login was sent: 'check:<word>', 'form' (a password
//   field still), or 'left';
// - mode 'submit': clicks the kept form's submit button: 'submitted' or 'none';
// - mode 'pick': the element at (x, y), or the nearest around it that takes clicks; answers
//   'key:' and the most stable key that finds exactly it by the rules, and outlines it; 'frame'
//   when the point is in a frame of another site, out of reach; or 'none'.
// Each answer is [code, the page's clock]: that clock (time origin plus the time since) is
// monotonic, so a wall clock set back or forward never moves the deadline it is compared with.
(function (args, state) {
    var key = args.key;
    var now = performance.timeOrigin + performance.now();
    if (args.deadline && now > args.deadline)
        return ['late', now]; // its attempt has been reported as a failure already: click nothing

    // Elements that show another document: clicking one does nothing inside it.
    function framing(element) {
        return /^(iframe|frame|object|embed)$/i.test(element.localName || '');
    }
    // What can take a click at all: a connected element, not a frame. Its key still names it
    // while it is disabled.
    function reachable(element) {
        return !!element && element.nodeType === 1 && typeof element.click === 'function'
            && element.isConnected && !framing(element);
    }
    // A disabled control, or one inside a disabled fieldset, ignores click().
    function clickable(element) {
        return reachable(element) && !(element.matches && element.matches(':disabled'));
    }
    var takes = clickable;

    // The documents to search: the page's, then its same-origin frames at any depth, in order.
    function documents() {
        var list = [document];
        for (var i = 0; i < list.length; ++i) {
            // A document without frames of its own (most pages) is not searched for them.
            var view = list[i].defaultView;
            if (view && view.frames.length === 0)
                continue;
            var frames = list[i].querySelectorAll('iframe, frame, object, embed');
            for (var j = 0; j < frames.length; ++j) {
                var inner = null;
                try {
                    inner = frames[j].contentDocument;
                } catch (e) { }
                if (inner)
                    list.push(inner);
            }
        }
        return list;
    }

    function firstIn(docs, find) {
        for (var i = 0; i < docs.length; ++i) {
            var found = null;
            try {
                found = find(docs[i]);
            } catch (e) {
                found = null; // not a valid selector or expression: it finds nothing
            }
            if (takes(found))
                return found;
        }
        return null;
    }

    function collapsed(text) {
        return String(text || '').replace(/\s+/g, ' ').trim();
    }

    var buttonLike = 'a, button, input[type=button], input[type=submit], input[type=reset], '
        + 'input[type=image], [role=button]';

    function squeezed(text) {
        return String(text || '').replace(/\s+/g, '').toLowerCase();
    }

    // Whether the element shows `text`. Its visible text lays the page out, which on a large
    // page costs more than the rest of the lookup: the words in its source are asked first, and
    // the visible text only where they could show it (hidden parts, line breaks, capitals).
    function showsText(element, text, bare) {
        if (element.tagName !== 'INPUT') {
            var source = element.textContent;
            if (collapsed(source) === text)
                return true;
            if (squeezed(source).indexOf(bare) < 0)
                return false;
        }
        return visibleText(element) === text;
    }

    function visibleText(element) {
        if (element.tagName === 'INPUT')
            return collapsed(element.value || element.getAttribute('alt'));
        return collapsed(element.innerText || element.textContent);
    }

    function find(key, attempt) {
        if (attempt === 'A') {
            // By name or id only: item() would take a key of digits as a position.
            var named = document.all.namedItem(key);
            return takes(named) ? named : null;
        }
        var byId = document.getElementById(key);
        if (takes(byId))
            return byId;
        var docs = documents();
        var inFrames = firstIn(docs.slice(1), function (doc) {
            return doc.getElementById(key) || doc.getElementsByName(key)[0];
        });
        if (inFrames)
            return inFrames;
        var bySelector = firstIn(docs, function (doc) { return doc.querySelector(key); });
        if (bySelector)
            return bySelector;
        if (/^(\/|\.\/|\()/.test(key)) {
            var byPath = firstIn(docs, function (doc) {
                return doc.evaluate(key, doc, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
                    .singleNodeValue;
            });
            if (byPath)
                return byPath;
        }
        var text = collapsed(key), bare = squeezed(text);
        return firstIn(docs, function (doc) {
            var candidates = doc.querySelectorAll(buttonLike);
            for (var i = 0; i < candidates.length; ++i)
                if (showsText(candidates[i], text, bare))
                    return candidates[i];
            return null;
        });
    }

    function findByRules(key) {
        return find(key, 'A') || find(key, 'B');
    }

    function outline(element) {
        var style = element.style, before = [style.outline, style.outlineOffset];
        style.outline = '3px solid #e53935';
        style.outlineOffset = '1px';
        setTimeout(function () {
            style.outline = before[0];
            style.outlineOffset = before[1];
        }, 1200);
    }

    // Keys for `element`, the most stable first.
    function candidateKeys(element) {
        var keys = [];
        if (element.id)
            keys.push(element.id);
        if (element.getAttribute('name'))
            keys.push(element.getAttribute('name'));
        var text = element.matches(buttonLike) ? visibleText(element) : '';
        if (text && text.length <= 40)
            keys.push(text);
        var tag = element.tagName.toLowerCase();
        var stable = ['name', 'type', 'value', 'href', 'title', 'aria-label', 'alt', 'role', 'for'];
        for (var i = 0; i < element.attributes.length; ++i)
            if (/^data-/.test(element.attributes[i].name))
                stable.push(element.attributes[i].name);
        stable.forEach(function (name) {
            var value = element.getAttribute(name);
            if (value && value.length <= 100)
                keys.push(tag + '[' + name + '="' + value.replace(/["\\]/g, '\\$&') + '"]');
        });
        // Class names a person wrote, not ones a build tool generated (digits, hashes).
        Array.prototype.forEach.call(element.classList, function (name) {
            if (/^[A-Za-z][A-Za-z_-]{1,30}$/.test(name) && !/(^|[-_])[a-z]{1,3}[A-Z]/.test(name))
                keys.push(tag + '.' + CSS.escape(name));
        });
        // Last: the path from the nearest ancestor with an id, or from the body.
        var path = [], node = element;
        while (node && node.nodeType === 1 && node.tagName !== 'BODY' && node.tagName !== 'HTML') {
            if (node !== element && node.id) {
                path.unshift('#' + CSS.escape(node.id));
                break;
            }
            var index = 1, sibling = node;
            while ((sibling = sibling.previousElementSibling))
                if (sibling.tagName === node.tagName)
                    ++index;
            path.unshift(node.tagName.toLowerCase() + ':nth-of-type(' + index + ')');
            node = node.parentElement;
        }
        if (path.length && path[0].charAt(0) !== '#')
            path.unshift('body');
        keys.push(path.join(' > '));
        return keys;
    }

    function elementAt(x, y) {
        var doc = document, element = doc.elementFromPoint(x, y);
        // Into same-origin frames, with the point in the frame's own coordinates.
        while (element && framing(element)) {
            var inner = null;
            try {
                inner = element.contentDocument;
            } catch (e) { }
            if (!inner)
                break;
            var box = element.getBoundingClientRect();
            var style = doc.defaultView.getComputedStyle(element);
            x -= box.left + element.clientLeft + parseFloat(style.paddingLeft || 0);
            y -= box.top + element.clientTop + parseFloat(style.paddingTop || 0);
            doc = inner;
            element = doc.elementFromPoint(x, y);
        }
        return element;
    }

    function shown(element) {
        if (!element.getClientRects().length)
            return false;
        var style = element.ownerDocument.defaultView.getComputedStyle(element);
        return style.visibility !== 'hidden' && style.opacity !== '0';
    }

    // A login form where the button should be: a password field a person can see.
    function askingForLogin() {
        return documents().some(function (doc) {
            return Array.prototype.some.call(
                doc.querySelectorAll('input[type=password]'), shown);
        });
    }

    // The element's centre in the page's view, or null when something else would take a click
    // there (an overlay, a cookie banner). Where that point is not the element's (out of view,
    // clipped by a scrolling box or a frame), the element is brought into view first.
    function centreInView(element) {
        var place = function () {
            var box = element.getBoundingClientRect();
            var x = box.left + box.width / 2, y = box.top + box.height / 2;
            // Out through the frames to the page's own view: each frame's border and padding.
            var view = element.ownerDocument.defaultView;
            for (var frame = view.frameElement; frame;
                 frame = frame.ownerDocument.defaultView.frameElement) {
                var outer = frame.getBoundingClientRect();
                var style = frame.ownerDocument.defaultView.getComputedStyle(frame);
                x += outer.left + frame.clientLeft + parseFloat(style.paddingLeft || 0);
                y += outer.top + frame.clientTop + parseFloat(style.paddingTop || 0);
            }
            var hit = elementAt(x, y);
            return hit && (hit === element || element.contains(hit))
                ? { x: Math.round(x), y: Math.round(y) } : null;
        };
        var point = place();
        if (point)
            return point;
        element.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
        return place();
    }

    function contains(text, part) {
        return collapsed(text).indexOf(collapsed(part)) >= 0;
    }

    function occurrences(part) {
        var count = 0, wanted = collapsed(part);
        documents().forEach(function (doc) {
            var text = collapsed(doc.body ? doc.body.innerText : '');
            for (var at = text.indexOf(wanted); at >= 0; at = text.indexOf(wanted, at + 1))
                ++count;
        });
        return count;
    }

    // What the document does after the click: a change, but not of the clicked element's own
    // look and not of a part of the page that changes on its own (a clock, a ticker: changed
    // twice in the while before the click, as the quiet watcher put in every document while
    // clicks are confirmed tells); and whether the success text shows up, in what was added
    // or written, or more often than before the click.
    var kBusy = 10000; // ms
    function hearAnswers(on) {
        documents().forEach(function (doc) {
            if (on)
                doc.addEventListener('dravik-answer', state.hear);
            else
                doc.removeEventListener('dravik-answer', state.hear);
        });
    }
    function watch(target, successText) {
        if (state.observer)
            state.observer.disconnect();
        if (state.hear)
            hearAnswers(false);
        var answers = state.answers = [];
        state.hear = function (event) {
            if (answers.length < 500)
                answers.push(String(event.detail));
        };
        hearAnswers(true);
        var clickedAt = performance.now();
        var lastChanged = typeof __dravikChanges === 'object' ? __dravikChanges : null;
        if (lastChanged)
            lastChanged.watching = true; // what the click does is not the page's own doing
        var effect = state.effect = { changed: false, text: false, successText: successText,
            before: successText ? occurrences(successText) : 0 };
        state.observer = new MutationObserver(function (records) {
            records.forEach(function (record) {
                var node = record.target;
                if (node === target || target.contains(node))
                    return;
                // Changed twice in the while before the click: it changes on its own.
                var times = lastChanged && lastChanged.get(node);
                if (times && times.previous && clickedAt - times.previous < kBusy)
                    return;
                effect.changed = true;
                if (!successText || effect.text)
                    return;
                if (record.type === 'characterData')
                    effect.text = contains(node.data, successText);
                else
                    Array.prototype.forEach.call(record.addedNodes, function (added) {
                        effect.text = effect.text
                            || contains(added.nodeType === 1 ? added.innerText : added.data,
                                successText);
                    });
            });
        });
        documents().forEach(function (doc) {
            state.observer.observe(doc, { childList: true, characterData: true, attributes: true,
                subtree: true });
        });
    }

    function effectNow() {
        if (!state.effect) {
            // A document that came after the click.
            return '1' + (args.successText && occurrences(args.successText) > 0 ? '1' : '0');
        }
        var effect = state.effect;
        if (effect.successText && !effect.text)
            effect.text = occurrences(effect.successText) > effect.before;
        return (effect.changed ? '1' : '0') + (effect.text ? '1' : '0') + '|'
            + JSON.stringify(state.answers || []);
    }

    if (args.mode === 'unwatch') {
        if (state.observer)
            state.observer.disconnect();
        if (state.hear)
            hearAnswers(false);
        state.hear = state.answers = null;
        if (typeof __dravikChanges === 'object')
            __dravikChanges.watching = false;
        state.observer = state.effect = null;
        return ['unwatched', now];
    }

    // A check meant for a human: a visible field, or an element, named by one of the marks'
    // words, or a frame from one of their check services. Its word, or null.
    function humanCheck(marks) {
        var words = marks.words || [], frames = marks.frames || [];
        var found = null;
        documents().some(function (doc) {
            var fields = doc.querySelectorAll('input, textarea, [id], [class]');
            for (var i = 0; i < fields.length && !found; ++i) {
                var field = fields[i];
                if (!shown(field))
                    continue;
                var names = [field.getAttribute('name'), field.id, field.getAttribute('placeholder'),
                    field.getAttribute('aria-label')];
                if (/^(input|textarea)$/i.test(field.localName)) {
                    var labels = field.labels || [];
                    for (var l = 0; l < labels.length; ++l)
                        names.push(labels[l].textContent);
                } else {
                    names = [field.id, typeof field.className === 'string' ? field.className : ''];
                }
                var text = names.join(' ').toLowerCase();
                for (var w = 0; w < words.length && !found; ++w)
                    if (text.indexOf(words[w].toLowerCase()) >= 0)
                        found = words[w];
            }
            var framed = doc.querySelectorAll('iframe, frame');
            for (var f = 0; f < framed.length && !found; ++f) {
                var source = (framed[f].getAttribute('src') || '').toLowerCase();
                for (var k = 0; k < frames.length && !found; ++k)
                    if (source.indexOf(frames[k]) >= 0)
                        found = marks.frameWord;
            }
            return !!found;
        });
        return found;
    }
    // Shown, and within the page: not moved out of sight to catch what is typed.
    function onPage(element) {
        if (!shown(element))
            return false;
        var box = element.getBoundingClientRect(), root = document.documentElement;
        var width = Math.max(root.scrollWidth, root.clientWidth);
        var height = Math.max(root.scrollHeight, root.clientHeight);
        return box.width > 0 && box.height > 0 && box.right + scrollX > 0
            && box.bottom + scrollY > 0 && box.left + scrollX < width && box.top + scrollY < height;
    }
    // The page's own one password field on the page, and the last field for a name before it in
    // its form; null when there is none, or more than one.
    function loginFields() {
        var passwords = Array.prototype.filter.call(
            document.querySelectorAll('input[type=password]'), onPage);
        if (passwords.length !== 1)
            return null;
        var password = passwords[0];
        var user = null;
        var scope = password.form || document;
        Array.prototype.forEach.call(scope.querySelectorAll('input'), function (field) {
            var type = (field.getAttribute('type') || 'text').toLowerCase();
            if (/^(text|email|tel|number)$/.test(type) && onPage(field) && !field.disabled
                && (field.compareDocumentPosition(password) & Node.DOCUMENT_POSITION_FOLLOWING))
                user = field;
        });
        return { user: user, password: password };
    }
    if (args.mode === 'login' || args.mode === 'after') {
        var check = humanCheck(args.marks || {});
        if (check)
            return ['check:' + check, now];
        var fields = loginFields();
        if (args.mode === 'after')
            return [fields ? 'form' : 'left', now];
        state.login = fields;
        if (!fields)
            return ['none', now];
        // Where the form sends what is typed: this origin only.
        var form = fields.password.form;
        var targets = form ? [form.action] : [];
        if (form)
            Array.prototype.forEach.call(
                form.querySelectorAll('button, input[type=submit], input[type=image]'),
                function (button) { targets.push(button.formAction || form.action); });
        for (var t = 0; t < targets.length; ++t) {
            var target = null;
            try {
                target = new URL(targets[t], location.href);
            } catch (e) { }
            if (!target || target.origin !== location.origin) {
                state.login = null;
                return ['elsewhere', now];
            }
        }
        var foreign = Array.prototype.some.call(
            document.querySelectorAll('iframe, frame, object, embed'), function (frame) {
                try {
                    return !frame.contentDocument;
                } catch (e) {
                    return true;
                }
            });
        return ['form:' + (fields.user ? 'user' : 'nouser') + (foreign ? ':foreign' : ''), now];
    }
    if (args.mode === 'insert') {
        var into = state.login && state.login[args.field];
        if (!into || !into.isConnected || document.activeElement !== into)
            return ['lost', now];
        document.execCommand('insertText', false, args.text);
        return ['focused:' + into.value.length, now];
    }
    if (args.mode === 'focus') {
        var field = state.login && state.login[args.field];
        if (!field || !field.isConnected || !shown(field) || field.disabled)
            return ['lost', now];
        if (!args.check) {
            field.focus();
            if (typeof field.select === 'function')
                field.select();
        }
        return [document.activeElement === field ? 'focused:' + field.value.length : 'lost', now];
    }
    if (args.mode === 'submit') {
        var form = state.login && state.login.password.form;
        var submit = form && (form.querySelector('button[type=submit], input[type=submit]')
            || form.querySelector('button:not([type])'));
        if (!submit || !shown(submit))
            return ['none', now];
        submit.click();
        return ['submitted', now];
    }

    if (args.mode === 'pick') {
        var at = elementAt(args.x, args.y);
        if (!at)
            return ['none', now];
        if (framing(at))
            return ['frame', now]; // another site's frame: nothing in it can be reached
        var picked = at.closest(buttonLike + ', [onclick]') || at;
        // The key of a button that is disabled for now is still its key.
        takes = reachable;
        var keys = candidateKeys(picked);
        for (var k = 0; k < keys.length; ++k) {
            if (findByRules(keys[k]) === picked) {
                outline(picked);
                return ['key:' + keys[k], now];
            }
        }
        return ['none', now];
    }

    if (args.mode === 'effect')
        return ['effect:' + effectNow(), now];

    var found = 'A', target = find(key, args.attempt === 'B' ? 'B' : 'A');
    if (!target && args.attempt === 'AB') {
        found = 'B';
        target = find(key, 'B');
    } else if (args.attempt === 'B') {
        found = 'B';
    }
    var named = args.attempt === 'AB' ? ':' + found : '';
    if (args.mode === 'look')
        return [target ? 'button' : askingForLogin() ? 'login' : 'none', now];
    if (!target)
        return ['none' + (args.attempt !== 'AB' ? '' : askingForLogin() ? ':login' : ':B'), now];
    if (args.mode === 'show') {
        outline(target);
        return ['shown', now];
    }
    if (args.mouse) {
        var point = centreInView(target);
        if (!point)
            return ['covered' + named, now];
        if (args.confirm)
            watch(target, args.successText);
        return ['point' + named + ':' + point.x + ':' + point.y, now];
    }
    if (args.confirm)
        watch(target, args.successText);
    // The answer comes back first; the click follows as a task of its own, so that a dialog its
    // handlers open (alert) cannot hold the answer back. A message channel, unlike a timer, is
    // not throttled while the window is minimized. One channel serves every click on a document.
    if (!state.clicker) {
        var channel = new MessageChannel(), queue = [];
        channel.port1.onmessage = function () {
            var next = queue.shift();
            if (next)
                next.click();
        };
        state.clicker = function (element) {
            queue.push(element);
            channel.port2.postMessage(null);
        };
    }
    state.clicker(target);
    return ['clicked' + named, now];
})
